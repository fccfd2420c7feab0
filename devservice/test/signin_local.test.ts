// Sign-in against another account on the same machine ("nobody" as root, else one of the
// user's subordinate ids) and against
// floods of tries: who may approve an attempt, who sets an old account's first password,
// locks that count every try and lock out only the guesser, and how many accounts one caller
// may make.
import assert from "node:assert/strict";
import { once } from "node:events";
import { createServer, type Socket } from "node:net";
import { after, before, test } from "node:test";
import { ClientKeys, UNKNOWN_CLIENT } from "../src/clients.js";
import { APPROVAL_TEXTS } from "../src/approval_page.js";
import { sql } from "kysely";
import {
  approve,
  caller,
  dbRows,
  poll,
  startAttempt,
  startService,
  type Running,
} from "./helpers.js";
import { asOtherAccount, otherAccountId } from "./other-account.js";

const MINUTE = 60_000;
const OTHER = otherAccountId();
let clock = Date.now();
let svc: Running;
const seen: { client: string; status: number }[] = [];
let onSeen: (() => void) | null = null;

before(async () => {
  svc = await startService(true, {
    now: () => clock,
    newAccountsPerDay: 50,
    onApproval: (client, status) => {
      seen.push({ client, status });
      onSeen?.();
    },
  });
});
after(() => svc.stop());

/** Resolves once `n` approvals have been answered since the list was last cleared. */
function approvalsSeen(n: number): Promise<void> {
  return new Promise((resolve) => {
    onSeen = () => seen.length >= n && resolve();
    onSeen();
  });
}

/** Runs `script` (CommonJS, async body) as nobody with `args` in process.argv; its stdout. */
async function asNobody(script: string, ...args: string[]): Promise<string> {
  // Started as this account and turned into nobody once running, so a clone in a 0700 folder
  // (where nobody cannot reach this node) works too.
  const run = await asOtherAccount(
    `process.argv.push(...${JSON.stringify(args)}); (async () => { ${script} })().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + "\\n"); process.exit(1); });`,
  );
  assert.equal(run.uid, OTHER);
  return run.out;
}

/** In a nobody script: starts an attempt of its own and approves it; prints status and text as JSON lines. */
const NOBODY_TRIES = `
const [base, email, ...passwords] = process.argv.slice(1);
for (const password of passwords) {
  const start = await fetch(base + "/auth/start-login", { method: "POST" });
  const { attempt_id } = await start.json();
  const res = await fetch(base + "/auth/desktop-login", {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ attempt_id, email, password }),
  });
  process.stdout.write(JSON.stringify({ status: res.status, text: await res.text() }) + "\\n");
}`;

const triesAsNobody = async (email: string, ...passwords: string[]) =>
  (await asNobody(NOBODY_TRIES, svc.base, email, ...passwords))
    .trim()
    .split("\n")
    .map((l) => JSON.parse(l) as { status: number; text: string });

/** Signs in as this (root's) account on the approval page; the page's status and text, and the token. */
async function signInWith(email: string, password: string) {
  const attempt = await startAttempt(svc.base);
  const page = await approve(svc.base, attempt.attempt_id, email, password);
  const done = await poll(svc.base, attempt);
  const token = done.status === 200 ? ((await done.json()) as { token: string }).token : null;
  return { ...page, token };
}

const pageText = (html: string) => html.replace(/&#39;/g, "'").replace(/&quot;/g, '"');
/** Lets every lock of the tests before run out. */
const forgive = () => (clock += 16 * MINUTE);

test("another local account cannot approve this account's sign-in; both sides show one code", async () => {
  const attempt = (await startAttempt(svc.base)) as { attempt_id: string; code?: string };
  assert.match(attempt.code ?? "", /^[A-HJKMNP-Z2-9]{4}-[A-HJKMNP-Z2-9]{4}$/);
  const page = await fetch(`${svc.base}/auth/desktop-login?attempt_id=${attempt.attempt_id}`);
  assert.ok((await page.text()).includes(attempt.code!), "the approval page shows the code");

  const script = `
const [base, attempt_id] = process.argv.slice(1);
const res = await fetch(base + "/auth/desktop-login", {
  method: "POST",
  headers: { "Content-Type": "application/x-www-form-urlencoded" },
  body: new URLSearchParams({ attempt_id, email: "attacker@example.test", password: "attacker's own" }),
});
process.stdout.write(JSON.stringify({ status: res.status, text: await res.text() }));`;
  const hijack = JSON.parse(await asNobody(script, svc.base, attempt.attempt_id)) as {
    status: number;
    text: string;
  };
  assert.equal(hijack.status, 403);
  assert.ok(pageText(hijack.text).includes(APPROVAL_TEXTS.otherAccount), hijack.text);
  assert.equal(
    await svc.service.store.account("attacker@example.test"),
    undefined,
    "no account made",
  );
  assert.equal((await poll(svc.base, attempt as never)).status, 404, "the attempt is not approved");

  // The account that started it still can.
  const mine = await approve(svc.base, attempt.attempt_id, "owner@example.test", "owner's secret");
  assert.equal(mine.status, 200);
  const done = await poll(svc.base, attempt as never);
  const { token } = (await done.json()) as { token: string };
  assert.equal((await caller(svc.base, token)("GET", "/me")).body.email, "owner@example.test");
});

test("an account from before passwords takes its first one only from its own local account", async () => {
  await sql`INSERT INTO users (id, email, name, created_at) VALUES ('old-user', 'old@example.test', NULL, '2020-01-01T00:00:00.000Z')`.execute(
    svc.service.store.db,
  );
  const [taken] = await triesAsNobody("old@example.test", "taken over!!");
  assert.equal(taken!.status, 403);
  assert.ok(pageText(taken!.text).includes(APPROVAL_TEXTS.noPasswordYet), taken!.text);
  assert.equal(await svc.service.store.passwordHash("old@example.test"), null);

  // The account running the service (here root) owns the old records.
  const own = await signInWith("old@example.test", "the owner's first");
  assert.equal(own.status, 200);
  const me = await caller(svc.base, own.token)("GET", "/me");
  assert.equal(me.body.id, "old-user");
  const [after] = await triesAsNobody("old@example.test", "taken over!!");
  assert.equal(after!.status, 403);
  assert.ok(pageText(after!.text).includes(APPROVAL_TEXTS.wrongPassword));
  forgive();
});

test("tries sent at once are each counted before their check: at most five are checked", async () => {
  assert.equal((await signInWith("race@example.test", "the right one")).status, 200);
  // 19 wrong ones and the right one last, each on its own attempt (20 may wait), all at once.
  const attempts = await Promise.all(Array.from({ length: 20 }, () => startAttempt(svc.base)));
  const answers = await Promise.all(
    attempts.map((a, i) =>
      approve(
        svc.base,
        a.attempt_id,
        "race@example.test",
        i === 19 ? "the right one" : `wrong ${i}!!`,
      ),
    ),
  );
  const checkedWrong = answers.filter((a) =>
    pageText(a.text).includes(APPROVAL_TEXTS.wrongPassword),
  );
  assert.ok(
    checkedWrong.length <= 4,
    `${checkedWrong.length} wrong passwords were answered as checked`,
  );
  assert.equal(answers[19]!.status, 429, "the right one comes after the lock");
  assert.equal((await poll(svc.base, attempts[19]!)).status, 404);

  // And on one attempt: one approval at a time, the others are told to wait.
  forgive();
  const one = await startAttempt(svc.base);
  const same = await Promise.all(
    Array.from({ length: 40 }, (_, i) =>
      approve(
        svc.base,
        one.attempt_id,
        "race@example.test",
        i === 39 ? "the right one" : `wrong ${i}!!`,
      ),
    ),
  );
  const checked = same.filter((a) => a.status !== 409);
  assert.ok(checked.length <= 5, `${checked.length} tries on one attempt were checked`);
  assert.ok(
    same
      .filter((a) => a.status === 409)
      .every((a) => pageText(a.text).includes(APPROVAL_TEXTS.beingApproved)),
  );
  forgive();
});

test("a guesser that closes its connection at once is still known: its tries lock only itself", async () => {
  assert.equal((await signInWith("bypass@example.test", "bypass owner")).status, 200);
  seen.length = 0;
  // Each try is sent whole and the connection closed before any answer.
  const script = `
const net = require("node:net");
const [base, email, count] = process.argv.slice(1);
const { hostname, port } = new URL(base);
for (let i = 0; i < Number(count); i++) {
  const start = await fetch(base + "/auth/start-login", { method: "POST" });
  const { attempt_id } = await start.json();
  const form = new URLSearchParams({ attempt_id, email, password: "wrong guess " + i }).toString();
  const socket = net.connect(Number(port), hostname);
  await new Promise((r) => socket.on("connect", r));
  await new Promise((r) => socket.write(
    "POST /auth/desktop-login HTTP/1.1\\r\\nHost: " + hostname + ":" + port +
    "\\r\\nContent-Type: application/x-www-form-urlencoded\\r\\nContent-Length: " + form.length +
    "\\r\\n\\r\\n" + form, r));
  socket.destroy();
}`;
  await asNobody(script, svc.base, "bypass@example.test", "12");
  await approvalsSeen(12);
  assert.ok(
    seen.every((s) => s.client === `uid:${OTHER}` || s.client === UNKNOWN_CLIENT),
    `the tries were charged to ${[...new Set(seen.map((s) => s.client))].join(", ")}`,
  );
  // Neither this account nor its owner's other sign-ins are locked by them.
  assert.equal((await signInWith("bypass@example.test", "bypass owner")).status, 200);
  assert.equal((await signInWith("race@example.test", "the right one")).status, 200);
  forgive();
});

test("another account's wrong tries lock that account out, never the owner's own", async () => {
  assert.equal((await signInWith("target@example.test", "target's own")).status, 200);
  const tries = await triesAsNobody(
    "target@example.test",
    ...Array.from({ length: 6 }, (_, i) => `guess number ${i}`),
  );
  assert.deepEqual(
    tries.map((t) => t.status),
    [403, 403, 403, 403, 429, 429],
  );
  const [right] = await triesAsNobody("target@example.test", "target's own");
  assert.equal(right!.status, 429, "the guesser stays locked, the right password included");
  const own = await signInWith("target@example.test", "target's own");
  assert.equal(own.status, 200, own.text);
  forgive();
});

test("a short password answers alike whether or not the address has an account", async () => {
  assert.equal((await signInWith("known@example.test", "known's secret")).status, 200);
  const known = await signInWith("known@example.test", "short");
  const unknown = await signInWith("unknown@example.test", "short");
  const alert = (html: string) => /role="alert"[^>]*>([^<]*)</.exec(html)?.[1];
  assert.equal(known.status, unknown.status);
  assert.equal(alert(known.text), alert(unknown.text));
  assert.ok(pageText(known.text).includes(APPROVAL_TEXTS.badPassword));
  assert.equal(await svc.service.store.account("unknown@example.test"), undefined);
});

test("one attempt makes at most one account, and a caller a few a day", async () => {
  let day = Date.now();
  const fresh = await startService(true, { now: () => day });
  try {
    const a = await startAttempt(fresh.base);
    const answers = await Promise.all(
      Array.from({ length: 8 }, (_, i) =>
        approve(fresh.base, a.attempt_id, `parallel${i}@example.test`, "parallel pass"),
      ),
    );
    assert.equal(answers.filter((r) => r.status === 200).length, 1);
    const count = async () =>
      (await dbRows(fresh.service, sql<{ n: number }>`SELECT count(*) AS n FROM users`))[0]!.n;
    assert.equal(await count(), 1);

    const make = async (email: string) => {
      const at = await startAttempt(fresh.base);
      return approve(fresh.base, at.attempt_id, email, "a new account");
    };
    for (let i = 1; i < 5; i++) assert.equal((await make(`more${i}@example.test`)).status, 200);
    const sixth = await make("sixth@example.test");
    assert.equal(sixth.status, 429);
    assert.ok(pageText(sixth.text).includes(APPROVAL_TEXTS.tooManyAccounts));
    assert.equal(await count(), 5);
    day += 24 * 60 * MINUTE + 1;
    assert.equal((await make("sixth@example.test")).status, 200, "a day later");
  } finally {
    await fresh.stop();
  }
});

test("a caller's account is learned as its connection is accepted, from the socket table", async () => {
  const server = createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const port = (server.address() as { port: number }).port;
  const hex = (n: number) => n.toString(16).toUpperCase().padStart(4, "0");
  // The row of the caller's end: local 127.0.0.1:<its port>, remote 127.0.0.1:<ours>.
  const row = (peerPort: number, uid: number, inode: number) =>
    `   1: 0100007F:${hex(peerPort)} 0100007F:${hex(port)} 01 00000000:00000000 00:00000000 00000000 ${uid} 0 ${inode} 1 0 20 4 30 10 -1`;
  let table = "";
  const keys = new ClientKeys(() => [
    { text: `  sl  local_address rem_address\n${table}`, v6: false },
  ]);
  const accepted: Socket[] = [];
  server.on("connection", (s) => accepted.push(s));
  try {
    const cases: [string, (p: number) => string, string][] = [
      ["a live row", (p) => row(p, 1000, 77), "uid:1000"],
      ["a row let go of (no inode, uid 0)", (p) => row(p, 0, 0), UNKNOWN_CLIENT],
      ["no row", () => "", UNKNOWN_CLIENT],
    ];
    for (const [name, rowOf, want] of cases) {
      const client = (await import("node:net")).connect(port, "127.0.0.1");
      await once(client, "connect");
      while (accepted.length === 0) await once(server, "connection");
      const socket = accepted.shift()!;
      table = rowOf(client.localPort!);
      const learned = keys.learn(socket);
      // Later the caller's end goes; what was learned stands.
      table = row(client.localPort!, 0, 0);
      assert.equal(await learned, want, name);
      assert.equal(await keys.of(socket), want, `${name}, later`);
      client.destroy();
    }
    const none = new ClientKeys(() => null);
    const client = (await import("node:net")).connect(port, "127.0.0.1");
    await once(client, "connect");
    while (accepted.length === 0) await once(server, "connection");
    assert.equal(
      await none.learn(accepted.shift()!),
      "addr:127.0.0.1",
      "without any table: the address",
    );
    client.destroy();
  } finally {
    server.close();
  }
});
