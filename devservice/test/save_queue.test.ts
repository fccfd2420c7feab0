// New records written several to a statement: each row keeps its own token check, and one row
// that fails the statement fails only itself.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { sql } from "kysely";
import { SaveQueue, type NewRecord } from "../src/save_queue.js";
import { KINDS } from "../src/records.js";
import { hashSecret, Store } from "../src/store.js";
import { caller, dbRows, signIn, startService, testDatabase, type Running } from "./helpers.js";

let dir: string;
let database: { target: string; drop(): Promise<void> };
let store: Store;
let svc: Running;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), "qv-devservice-saves-"));
  database = await testDatabase(dir);
  store = await Store.open(database.target);
  svc = await startService();
});
after(async () => {
  await svc.stop();
  await store.close();
  await database.drop();
  rmSync(dir, { recursive: true, force: true });
});

test("records that wait go together: each written by its own token, a faulty one fails alone", async () => {
  const now = Date.now();
  const holder = await store.userByEmail("holder@example.test", null);
  const hash = hashSecret(await store.issueToken(holder.id, now));
  const record = (name: string, over: Partial<NewRecord> = {}): NewRecord => ({
    kind: "macros",
    id: randomUUID(),
    data: JSON.stringify({ name }),
    at: new Date(now).toISOString(),
    hash,
    userId: holder.id,
    now,
    ...over,
  });
  const queue = new SaveQueue(store.db);
  const twin = randomUUID();
  // In each round the first two go at once, each alone; the others wait for them and go as one
  // statement. In the second, the twin's second row fails that statement.
  const rounds: [string, NewRecord, boolean | "fails"][][] = [
    [
      ["alone", record("alone 1"), true],
      ["alone too", record("alone 2"), true],
      ["held", record("held"), true],
      ["no such token", record("stranger", { hash: hashSecret("qvt_none") }), false],
      ["another user's token", record("thief", { userId: randomUUID() }), false],
      ["token ended by then", record("late", { now: now + 365 * 24 * 3600 * 1000 }), false],
      ["held too", record("held too"), true],
    ],
    [
      ["alone", record("alone 3"), true],
      ["alone too", record("alone 4"), true],
      ["twin", record("twin", { id: twin }), true],
      ["twin again", record("twin again", { id: twin }), "fails"],
      ["no such token", record("stranger", { hash: hashSecret("qvt_none") }), false],
      ["after the twins", record("after"), true],
    ],
  ];
  for (const [n, round] of rounds.entries()) {
    const outcomes = await Promise.all(
      round.map(([, r]) => queue.add(r).catch(() => "fails" as const)),
    );
    assert.deepEqual(
      round.map(([what], i) => [what, outcomes[i]]),
      round.map(([what, , expected]) => [what, expected]),
      `round ${n + 1}`,
    );
  }
  const macros = KINDS.find((k) => k.path === "macros")!;
  const names = (await store.list(macros, holder.id, -1, 0)).map((m) => m.name).sort();
  assert.deepEqual(names, [
    "after",
    "alone 1",
    "alone 2",
    "alone 3",
    "alone 4",
    "held",
    "held too",
    "twin",
  ]);
});

test("saves sent at once by several users are each checked by the saver's own token", async () => {
  const users = ["kept", "ended"].map((who) => `${who}@example.test`);
  const tokens = await Promise.all(users.map((email) => signIn(svc.base, email)));
  // Each token seen valid once, then the second one ended behind the service's back.
  for (const t of tokens)
    assert.equal((await caller(svc.base, t)("POST", "/macros", { name: "seen" })).status, 201);
  await dbRows(svc.service, sql`DELETE FROM tokens WHERE hash = ${hashSecret(tokens[1]!)}`);
  const statuses = await Promise.all(
    Array.from({ length: 60 }, async (_, i) => {
      const res = await caller(svc.base, tokens[i % 2]!)("POST", "/macros", { name: `m${i}` });
      return [i % 2, res.status];
    }),
  );
  assert.deepEqual(
    new Set(statuses.map((s) => s.join(" "))),
    new Set(["0 201", "1 401"]),
    "every save of the kept token written, every one of the ended token refused",
  );
  const kept = await caller(svc.base, tokens[0]!)("GET", "/macros");
  assert.equal(kept.body.length, 31);
  const again = await caller(svc.base, await signIn(svc.base, users[1]!))("GET", "/macros");
  assert.deepEqual(
    again.body.map((m: { name: string }) => m.name),
    ["seen"],
  );
});
