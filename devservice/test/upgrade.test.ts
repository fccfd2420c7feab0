// A database written by the build before versioned migrations (test/fixtures/store-2026-12.sql:
// accounts, a token, profiles, macros, scripts, a marketplace listing with versions, a review,
// a report and an image, a chat and assistant usage) is brought up to date with nothing lost.
import assert from "node:assert/strict";
import Database from "better-sqlite3";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { SCHEMA_VERSION } from "../src/db/migrations.js";
import { DEFAULT_ORIGINS, Service } from "../src/server.js";
import { caller } from "./helpers.js";

const FIXTURE = fileURLToPath(new URL("../../test/fixtures/store-2026-12.sql", import.meta.url));
/** The token whose hash the fixture keeps for ada@example.test. */
const TOKEN = "qvt_fixture_ada";

/** Every row of every table of the file (the search index's own tables aside), column by column. */
function contents(file: string): Record<string, Record<string, unknown>[]> {
  const db = new Database(file, { readonly: true });
  try {
    const tables = db
      .prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'mp_items_fts%' ORDER BY name",
      )
      .pluck()
      .all() as string[];
    return Object.fromEntries(
      tables.map((t) => {
        const rows = db.prepare(`SELECT * FROM "${t}"`).all() as Record<string, unknown>[];
        // In the order of their first two columns (keys), whatever columns came later.
        const key = (r: Record<string, unknown>) =>
          JSON.stringify(Object.values(r).slice(0, 2), (_, v: unknown) =>
            Buffer.isBuffer(v) ? v.toString("hex") : v,
          );
        return [t, rows.sort((x, y) => (key(x) < key(y) ? -1 : key(x) > key(y) ? 1 : 0))];
      }),
    );
  } finally {
    db.close();
  }
}

test("a database of the last unversioned build upgrades with every row kept, and opens again unchanged", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-upgrade-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = join(dir, "db.sqlite");
  const seed = new Database(file);
  seed.exec(readFileSync(FIXTURE, "utf8"));
  seed.close();
  const before = contents(file);
  assert.ok(before.records!.length >= 4 && before.mp_versions!.length === 2, "the fixture loaded");

  const open = async () => {
    const service = new Service({
      host: "127.0.0.1",
      port: 0,
      dbFile: file,
      origins: DEFAULT_ORIGINS,
      testControl: false,
    });
    return { service, base: await service.listen() };
  };
  let svc = await open();
  const call = caller(svc.base, TOKEN);
  // What the user sees: the old token still signs in, the records read back as they were
  // written (the number past 2^53 exactly), the listing is found by its words, the chat is there.
  assert.equal((await call("GET", "/me")).body.email, "ada@example.test");
  const macros = await call("GET", "/macros");
  assert.equal(macros.status, 200);
  assert.match(macros.text, /"delay":9007199254740991/);
  assert.deepEqual(
    macros.body.map((m: { name: string }) => m.name),
    ["Hello ✓"],
  );
  const profiles = (await call("GET", "/profiles")).body;
  assert.equal(profiles[0].mappings[0].resource_id, macros.body[0].id);
  const script = (await call("GET", "/scripts")).body[0];
  const found = (await call("GET", "/marketplace/items?name=clic")).body;
  assert.deepEqual(
    found.map((i: { name: string; total_reviews: number }) => [i.name, i.total_reviews]),
    [["Auto Clicker Deluxe", 1]],
  );
  const versions = (await call("GET", `/marketplace/items/${found[0].id}/versions`)).body;
  assert.deepEqual(
    versions.map((v: { version: string; notes: string }) => [v.version, v.notes]),
    [
      ["1.1.0", "Twice as fast"],
      ["1.0.0", ""],
    ],
  );
  const chats = (await call("GET", `/chats/scripts/${script.id}/chats`)).body.chat_sessions;
  assert.deepEqual(
    chats.map((c: { title: string }) => c.title),
    ["Faster clicks"],
  );
  // New writes go on after the old rows.
  assert.equal((await call("POST", "/macros", { name: "after", content: [] })).status, 201);
  await svc.service.close();

  const after = contents(file);
  for (const [table, rows] of Object.entries(before)) {
    const now = after[table]!;
    const extra = table === "records" ? 1 : 0;
    assert.equal(now.length, rows.length + extra, `${table}: rows kept`);
    // Columns added since keep the old ones as they were.
    rows.forEach((r, i) => {
      for (const [column, value] of Object.entries(r))
        assert.deepEqual(now[i]![column], value, `${table} row ${i} ${column}`);
    });
  }

  // A second open finds the database current and changes nothing.
  svc = await open();
  await svc.service.close();
  const again = contents(file);
  assert.deepEqual(again, after);
  assert.deepEqual(again.qv_schema, [{ version: SCHEMA_VERSION }]);
});

test("a database of a newer build is refused and left as it was", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-newer-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const file = join(dir, "db.sqlite");
  const seed = new Database(file);
  seed.exec(
    "CREATE TABLE qv_schema (version INTEGER NOT NULL); INSERT INTO qv_schema VALUES (999)",
  );
  seed.close();
  const service = new Service({
    host: "127.0.0.1",
    port: 0,
    dbFile: file,
    origins: DEFAULT_ORIGINS,
    testControl: false,
  });
  await assert.rejects(service.open(), /version 999, newer than this service's/);
  assert.deepEqual(Object.keys(contents(file)), ["qv_schema"]);
});
