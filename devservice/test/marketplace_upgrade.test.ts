// A database from before the marketplace is brought up to date on open, and a later open
// changes nothing that is there.
import assert from "node:assert/strict";
import Database from "better-sqlite3";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { migrateMarketplace, SEED_CATEGORIES, SEED_TAGS } from "../src/db/marketplace_schema.js";
import { DEFAULT_ORIGINS, Service } from "../src/server.js";
import { sql } from "kysely";
import { caller } from "./helpers.js";
import { tokenFor } from "./marketplace_helpers.js";

async function open(dbFile: string) {
  const service = new Service({
    host: "127.0.0.1",
    port: 0,
    dbFile,
    origins: DEFAULT_ORIGINS,
    testControl: true,
  });
  const base = await service.listen();
  return { service, base };
}

test("an older database gains the marketplace and keeps its records; reopening seeds nothing twice", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-upgrade-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const dbFile = join(dir, "db.sqlite");

  // The tables of a build without the marketplace, with one user's script.
  const old = new Database(dbFile);
  old.exec(`CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT, created_at TEXT NOT NULL, password_hash TEXT);
    CREATE TABLE tokens (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, created_at TEXT NOT NULL, expires_at INTEGER NOT NULL);
    CREATE TABLE attempts (id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, user_id TEXT REFERENCES users(id) ON DELETE CASCADE, expires_at INTEGER NOT NULL, client TEXT NOT NULL DEFAULT '');
    CREATE TABLE records (seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, id TEXT NOT NULL, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, data TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (kind, id));`);
  const script = { id: "0b6d5c1e-8f0a-4a57-9c39-3f3f1c2d4e5f" };
  old
    .prepare(
      "INSERT INTO users (id, email, name, created_at) VALUES ('u', 'old@example.test', 'Old Timer', '2020-01-01T00:00:00.000Z')",
    )
    .run();
  old
    .prepare(
      "INSERT INTO records (kind, id, user_id, data, created_at, updated_at) VALUES ('scripts', ?, 'u', ?, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z')",
    )
    .run(
      script.id,
      JSON.stringify({
        name: "kept",
        body: "Console.Log(1);",
        enabled: false,
        state: null,
        imported_marketplace_item_id: null,
        imported_marketplace_version: null,
        published_marketplace_item_id: null,
      }),
    );
  old.close();

  let svc = await open(dbFile);
  let call = caller(svc.base, await tokenFor(svc.base, "old@example.test"));
  assert.equal((await call("GET", `/scripts/${script.id}`)).body.body, "Console.Log(1);");
  assert.deepEqual(
    (await call("GET", "/marketplace/categories")).body.map((c: { name: string }) => c.name),
    [...SEED_CATEGORIES].sort(),
  );
  const item = await call("POST", `/scripts/${script.id}/publish`, {
    title: "Upgraded",
    card_description: "c",
    description: "d",
    categories: ["Gaming"],
    tags: [],
  });
  assert.equal(item.status, 201, item.text);
  // A category the operator removed stays removed.
  await sql`DELETE FROM mp_categories WHERE name = 'Utilities'`.execute(svc.service.store.db);
  await svc.service.close();

  svc = await open(dbFile);
  call = caller(svc.base, await tokenFor(svc.base, "old@example.test"));
  assert.equal(
    (await call("GET", "/marketplace/categories")).body.length,
    SEED_CATEGORIES.length - 1,
  );
  assert.equal((await call("GET", "/marketplace/tags")).body.length, SEED_TAGS.length);
  assert.deepEqual(
    (await call("GET", "/marketplace/items?name=upgraded")).body.map((i: { id: string }) => i.id),
    [item.body.id],
  );
  await svc.service.close();

  // A marketplace of the first version, made before versions had notes (and before the
  // database's own version), gains them empty.
  const v1 = new Database(dbFile);
  v1.exec(
    `ALTER TABLE mp_versions DROP COLUMN notes; UPDATE schema_versions SET version = 1 WHERE area = 'marketplace';
     DROP TABLE qv_schema; DROP TABLE signin_failures; DROP TABLE ai_reservations; ALTER TABLE attempts DROP COLUMN approving_until;`,
  );
  v1.close();
  svc = await open(dbFile);
  call = caller(svc.base, await tokenFor(svc.base, "old@example.test"));
  assert.deepEqual(
    (await call("GET", `/marketplace/items/${item.body.id}/versions`)).body.map(
      (v: { version: string; notes: string }) => [v.version, v.notes],
    ),
    [["1.0.0", ""]],
  );
  await svc.service.close();
});

test("a database whose marketplace is newer than this build is refused, not changed", () => {
  const db = new Database(":memory:");
  db.exec(
    "CREATE TABLE schema_versions (area TEXT PRIMARY KEY, version INTEGER NOT NULL); INSERT INTO schema_versions VALUES ('marketplace', 99)",
  );
  assert.throws(() => migrateMarketplace(db), /version 99, newer than this service's/);
  assert.equal(
    (
      db.prepare("SELECT count(*) AS n FROM sqlite_master WHERE name LIKE 'mp_%'").get() as {
        n: number;
      }
    ).n,
    0,
  );
  db.close();
});
