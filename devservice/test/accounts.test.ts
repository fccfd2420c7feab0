// Accounts with passwords, token ends and sign-out, against one service on a virtual clock.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import Database from "better-sqlite3";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sql } from "kysely";
import { hashSecret, Store, TOKEN_IDLE_MS } from "../src/store.js";
import {
  dbRows,
  approve,
  caller,
  json,
  poll,
  signIn,
  startAttempt,
  startService,
  type Running,
} from "./helpers.js";

let clock = Date.now();
let svc: Running;
before(async () => (svc = await startService(true, { now: () => clock })));
after(() => svc.stop());

const MINUTE = 60_000;

/** Signs in on the approval page and polls the token; the token, or the page's status and text. */
async function signInWith(email: string, password: string) {
  const attempt = await startAttempt(svc.base);
  const page = await approve(svc.base, attempt.attempt_id, email, password);
  const done = await poll(svc.base, attempt);
  const token = done.status === 200 ? ((await done.json()) as { token: string }).token : null;
  return { ...page, token };
}

test("a second account cannot approve a sign-in with another's address", async () => {
  const first = await signInWith("victim@example.test", "victim's secret");
  assert.equal(first.status, 200, "the first sign-in makes the account with its password");
  assert.ok(first.token);

  const cases: [string, string, string, number, RegExp][] = [
    [
      "a wrong password",
      "victim@example.test",
      "guess guess",
      403,
      /Wrong password for this account\./,
    ],
    ["no password", "victim@example.test", "", 422, /Wrong password/],
    ["the address in capitals", "VICTIM@example.test", "guess guess", 403, /Wrong password/],
    ["a short first password", "new@example.test", "short", 422, /at least 8 characters/],
  ];
  for (const [name, email, password, status, text] of cases) {
    const r = await signInWith(email, password);
    assert.equal(r.status, status, name);
    assert.match(r.text, text, name);
    assert.equal(r.token, null, `${name}: no token`);
  }

  const again = await signInWith("victim@example.test", "victim's secret");
  assert.equal(again.status, 200);
  const me = await caller(svc.base, again.token)("GET", "/me");
  assert.equal(me.body.email, "victim@example.test");
  // The hash is scrypt's, never the password.
  const [row] = await dbRows(
    svc.service,
    sql<{
      password_hash: string;
    }>`SELECT password_hash FROM users WHERE email = ${"victim@example.test"}`,
  );
  assert.match(row!.password_hash, /^scrypt\$\d+\$\d+\$\d+\$[\w-]+\$[\w-]+$/);
  assert.ok(!row!.password_hash.includes("secret"));
});

test("wrong passwords lock the account for a while, the right one included", async () => {
  assert.equal((await signInWith("locked@example.test", "the right one")).status, 200);
  for (let i = 1; i <= 4; i++)
    assert.equal((await signInWith("locked@example.test", `wrong ${i}!`)).status, 403, `try ${i}`);
  const fifth = await signInWith("locked@example.test", "wrong 5!");
  assert.equal(fifth.status, 429);
  assert.match(
    fifth.text,
    /This account is locked after too many wrong passwords\. Try again in 15 minutes\./,
  );
  const right = await signInWith("locked@example.test", "the right one");
  assert.equal(right.status, 429, "locked means locked, even for the right password");
  assert.equal(right.token, null);
  assert.equal(
    (await signInWith("other@example.test", "another password")).status,
    200,
    "other accounts are not locked",
  );

  clock += 15 * MINUTE + 1;
  assert.equal(
    (await signInWith("locked@example.test", "the right one")).status,
    200,
    "the lock ends",
  );
});

test("one client's wrong passwords over many accounts lock that client", async () => {
  const fresh = await startService(true, { now: () => clock });
  try {
    const tryOn = async (email: string, password: string) => {
      const a = await startAttempt(fresh.base);
      const page = await approve(fresh.base, a.attempt_id, email, password);
      await poll(fresh.base, a); // spends an approved attempt, so the open ones stay few
      return page;
    };
    for (let i = 0; i < 3; i++)
      assert.equal((await tryOn(`owner${i}@example.test`, "good password")).status, 200);
    // Ten wrong ones, no account reaching its own limit of five.
    for (let n = 0; n < 10; n++)
      assert.equal(
        (await tryOn(`owner${n % 3}@example.test`, `wrong ${n}!!`)).status,
        403,
        `try ${n}`,
      );
    const blocked = await tryOn("owner0@example.test", "good password");
    assert.equal(blocked.status, 429);
    assert.match(
      blocked.text,
      /Too many wrong passwords from this computer\. Try again in 15 minutes\./,
    );
  } finally {
    await fresh.stop();
  }
});

test("tokens end when unused for their idle time, each use renews them, sign-out ends them", async () => {
  const uses: [string, (token: string) => Promise<{ status: number; body: any }>][] = [
    ["a read", (token) => caller(svc.base, token)("GET", "/me")],
    ["a save", (token) => caller(svc.base, token)("POST", "/macros", { name: "kept" })],
  ];
  for (const [what, use] of uses) {
    const token = await signIn(svc.base, `idle-${what.replace(/\W/g, "")}@example.test`);
    const ok = async (why: string) => assert.ok((await use(token)).status < 300, `${what}: ${why}`);
    await ok("new");
    clock += 2 * 60 * MINUTE;
    await ok("used two hours later: renewed from then");
    clock += TOKEN_IDLE_MS - MINUTE;
    await ok("used just before that end: renewed");
    clock += TOKEN_IDLE_MS - MINUTE;
    await ok("still alive a second idle time after");
    clock += TOKEN_IDLE_MS + 1;
    const expired = await use(token);
    assert.equal(expired.status, 401, what);
    assert.equal(expired.body.errors[0].detail, "Invalid or expired sign-in token");
  }

  const other = await signIn(svc.base, "leaving@example.test");
  const call = caller(svc.base, other);
  assert.equal((await call("POST", "/auth/logout")).status, 204);
  assert.equal((await call("GET", "/me")).status, 401, "a revoked token");
  assert.equal((await call("POST", "/auth/logout")).status, 401, "revoked once");
  assert.equal((await caller(svc.base, null)("POST", "/auth/logout")).status, 401);
});

test("a store from before token ends refuses its old tokens and keeps its recent ones", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-old-"));
  try {
    const file = join(dir, "old.sqlite");
    const old = new Database(file);
    old.exec(`CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT, created_at TEXT NOT NULL);
      CREATE TABLE tokens (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE, created_at TEXT NOT NULL);
      CREATE TABLE attempts (id TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, user_id TEXT REFERENCES users(id) ON DELETE CASCADE, expires_at INTEGER NOT NULL);`);
    old
      .prepare(
        "INSERT INTO users VALUES ('u', 'old@example.test', NULL, '2000-01-01T00:00:00.000Z')",
      )
      .run();
    old
      .prepare("INSERT INTO tokens VALUES (?, 'u', '2000-01-01T00:00:00.000Z')")
      .run(hashSecret("qvt_ancient"));
    old
      .prepare("INSERT INTO tokens VALUES (?, 'u', ?)")
      .run(hashSecret("qvt_recent"), new Date().toISOString());
    old.close();

    const reopened = await Store.open(file);
    try {
      assert.equal(await reopened.userByToken("qvt_ancient"), null);
      assert.equal((await reopened.userByToken("qvt_recent"))?.email, "old@example.test");
      assert.equal(
        await reopened.passwordHash("old@example.test"),
        null,
        "an old account has no password until its next sign-in sets one",
      );
    } finally {
      await reopened.close();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("start-login takes no foreign or oversized body", async () => {
  const cases: [string, Record<string, string>, string, number][] = [
    ["text/plain", { "Content-Type": "text/plain" }, "{}", 415],
    ["a form", { "Content-Type": "application/x-www-form-urlencoded" }, "a=1", 415],
    ["5 KB of JSON", json, JSON.stringify({ pad: "x".repeat(5000) }), 413],
  ];
  for (const [name, headers, body, status] of cases) {
    const res = await fetch(`${svc.base}/auth/start-login`, { method: "POST", headers, body });
    assert.equal(res.status, status, name);
  }
});
