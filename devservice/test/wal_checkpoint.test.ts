// The SQLite file's log is copied back by a thread of its own, never inside a commit: a save
// that crossed SQLite's own threshold waited for the copy and an fsync, on the event loop, and
// so did every request behind it. The log must still be copied back, and start over.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { Database, sql } from "../src/db/database.js";

test("commits never checkpoint, and the log is copied back and starts over", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-wal-"));
  const database = await Database.open(join(dir, "db.sqlite"));
  try {
    assert.equal(database.sqlite!.pragma("wal_autocheckpoint", { simple: true }), 0);
    const row = "x".repeat(3000);
    // One commit each: the log starts over only when a commit begins.
    const commit = (n: number, from: number) =>
      database.transaction(async (tx) => {
        for (let i = from; i < from + n; i++)
          await sql`INSERT INTO signin_failures (key, at) VALUES (${row + i}, ${i})`.execute(tx);
      });
    // Well past SQLite's own threshold of 1000 frames, copied back with no request asking.
    await commit(1500, 0);
    const first = await database.checkpointer!.until(
      (d) => d.log > 1000 && d.checkpointed === d.log,
    );
    await commit(100, 1500);
    const second = await database.checkpointer!.until(
      (d) => d !== first && d.checkpointed === d.log,
    );
    assert.ok(second.log < first.log, `the log grew on from ${first.log} to ${second.log} frames`);
  } finally {
    await database.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
