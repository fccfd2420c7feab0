// Three instances of the service on loopback sharing one PostgreSQL database act as one
// service: a sign-in goes from one to another, a lockout and an assistant budget count over all
// of them, concurrent writes spread over them all land, and an instance killed mid-write loses
// none that it acknowledged.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { exchange, request } from "./assistant_helpers.js";
import {
  acknowledgedBeforeKill,
  approve,
  caller,
  json,
  poll,
  raw,
  startAttempt,
  startLine,
  testDatabase,
} from "./helpers.js";
import { startStandinModel, type StandinModel } from "./model_standin.js";
import { startPostgres, type PgServer } from "./postgres.js";

const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));
const HOURLY_TOKENS = 1_000;

interface Instance {
  child: ChildProcess;
  base: string;
}

let dir: string;
let own: PgServer | null = null;
let database: { target: string; drop(): Promise<void> };
let model: StandinModel;
let instances: Instance[] = [];

/** Starts one instance and resolves with its address once it listens. */
async function launch(url: string): Promise<Instance> {
  const child = spawn(process.execPath, [MAIN, "--port", "0", "--test-control"], {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      QV_DEVSERVICE_DATABASE_URL: url,
      XDG_DATA_HOME: dir,
      QV_ASSISTANT_URL: model.url,
      QV_ASSISTANT_MODEL: "standin-7b",
      QV_ASSISTANT_HOURLY_TOKENS: String(HOURLY_TOKENS),
    },
  });
  let err = "";
  child.stderr!.on("data", (c) => (err += String(c)));
  try {
    return { child, base: (await startLine(child)).base };
  } catch (e) {
    throw new Error(`an instance did not start: ${(e as Error).message}${err}`);
  }
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "qv-devservice-instances-"));
  // The suite's own server when it runs on PostgreSQL; else one for this test alone.
  if (!process.env.QV_TEST_POSTGRES) {
    own = await startPostgres();
    process.env.QV_TEST_POSTGRES = own.url("postgres");
  }
  database = await testDatabase(dir);
  model = await startStandinModel();
  // Started at once: the first brings the empty database up to date while the others wait.
  instances = await Promise.all([0, 1, 2].map(() => launch(database.target)));
});

after(async () => {
  for (const i of instances)
    if (i.child.exitCode === null && i.child.signalCode === null) {
      const exited = once(i.child, "exit");
      i.child.kill("SIGTERM");
      await exited;
    }
  await model?.stop();
  await database?.drop();
  await own?.stop();
  rmSync(dir, { recursive: true, force: true });
});

const at = (n: number) => instances[n]!.base;

async function tokenAt(n: number, email: string): Promise<string> {
  const res = await fetch(`${at(n)}/__control/token`, {
    method: "POST",
    headers: json,
    body: JSON.stringify({ email }),
  });
  return ((await res.json()) as { token: string }).token;
}

test("a sign-in started at the first instance, approved at the second, is polled at the third", async () => {
  const attempt = await startAttempt(at(0));
  const page = await approve(at(1), attempt.attempt_id, "multi@example.test", "multi password");
  assert.equal(page.status, 200, page.text);
  const done = await poll(at(2), attempt);
  assert.equal(done.status, 200);
  const { token } = (await done.json()) as { token: string };
  assert.equal((await caller(at(0), token)("GET", "/me")).body.email, "multi@example.test");
  // The poll took the token: a second poll anywhere finds nothing.
  assert.equal((await poll(at(0), attempt)).status, 404);
});

test("wrong passwords sent to all three instances lock the account at every one", async () => {
  const email = "locked@example.test";
  const first = await startAttempt(at(0));
  assert.equal((await approve(at(0), first.attempt_id, email, "the right one")).status, 200);
  const attempt = await startAttempt(at(1));
  const statuses: number[] = [];
  for (let i = 0; i < 5; i++)
    statuses.push(
      (await approve(at(i % 3), attempt.attempt_id, email, `wrong password ${i}`)).status,
    );
  assert.deepEqual(statuses.slice(0, 4), [403, 403, 403, 403]);
  // No instance saw five tries itself; together they did: the right password waits too.
  const right = await approve(at(2), attempt.attempt_id, email, "the right one");
  assert.equal(right.status, 429, right.text);
  assert.equal((await poll(at(2), attempt)).status, 404);
});

test("one assistant budget over the three instances: held at one, refused at another, spent for all", async () => {
  const token = await tokenAt(0, "budget@example.test");
  const ask = request([{ role: "user", content: "hello" }]);
  model.script({
    text: "hi",
    gate: "held",
    usage: { prompt_tokens: 500, completion_tokens: 100, total_tokens: 600 },
  });
  const asked = model.nextRequest();
  const first = exchange(at(0), token, ask);
  await asked;
  // While the first instance's answer holds the budget, the second has none to give.
  const second = await exchange(at(1), token, ask);
  assert.equal(second.status, 429, second.text);
  model.release("held");
  assert.equal((await first).status, 200);
  const usage = (await caller(at(2), token)("GET", "/ai/usage")).body;
  assert.deepEqual([usage.used, usage.remaining], [600, HOURLY_TOKENS - 600]);
  model.script({ text: "more", usage: { prompt_tokens: 300, completion_tokens: 200 } });
  assert.equal((await exchange(at(2), token, ask)).status, 200);
  const spent = await exchange(at(1), token, ask);
  assert.equal(spent.status, 429);
  assert.match(spent.text, /budget used up/);
});

test("a token ended at one instance is refused at once by the others that used it", async () => {
  const email = "signed-out@example.test";
  const token = await tokenAt(0, email);
  for (let n = 0; n < 3; n++)
    assert.equal(
      (await caller(at(n), token)("POST", "/macros", { name: `before ${n}` })).status,
      201,
    );
  assert.equal((await caller(at(0), token)("POST", "/auth/logout")).status, 204);
  const cases: [string, number, string, unknown][] = [
    ["a save", 1, "POST", { name: "after" }],
    ["a save whose body is refused too", 2, "POST", { name: 5 }],
    ["a read", 1, "GET", undefined],
  ];
  for (const [what, n, method, body] of cases) {
    const res = await caller(at(n), token)(method, "/macros", body);
    assert.equal(res.status, 401, `${what} at instance ${n}: ${res.text}`);
    assert.equal(res.body.errors[0].detail, "Invalid or expired sign-in token");
  }
  const list = await caller(at(2), await tokenAt(2, email))("GET", "/macros");
  assert.deepEqual(
    list.body.map((m: { name: string }) => m.name),
    ["before 0", "before 1", "before 2"],
  );
});

test("400 concurrent writes spread over the three instances all land", async () => {
  const token = await tokenAt(0, "writer@example.test");
  const names = Array.from({ length: 400 }, (_, i) => `m${i}`);
  // Each on a connection of its own: a kept-alive one that an instance closes as idle just as
  // the next write goes out on it loses that write before any instance got it.
  const statuses = await Promise.all(
    names.map(
      async (name, i) =>
        (
          await raw(
            at(i % 3),
            "POST",
            "/macros",
            { ...json, Authorization: `Bearer ${token}` },
            JSON.stringify({ name, content: [] }),
          )
        ).status,
    ),
  );
  assert.deepEqual(new Set(statuses), new Set([201]));
  for (let n = 0; n < 3; n++) {
    const list = await caller(at(n), token)("GET", "/macros");
    assert.equal(list.headers.get("total-count"), "400");
    assert.deepEqual(
      list.body.map((m: { name: string }) => m.name).sort(),
      [...names].sort(),
      `as instance ${n} reads it`,
    );
  }
});

test("an instance killed in the middle of writes loses none it acknowledged", async () => {
  const token = await tokenAt(0, "killed@example.test");
  const victim = instances[2]!;
  // On the third instance, until it goes.
  const acknowledged = await acknowledgedBeforeKill(victim.child, 60, async (name) => {
    const res = await fetch(`${victim.base}/macros`, {
      method: "POST",
      headers: { ...json, Authorization: `Bearer ${token}` },
      body: JSON.stringify({ name, content: [] }),
    });
    const body = (await res.json()) as { name?: string };
    return res.status === 201 ? body.name : undefined;
  });
  const stored = new Set(
    (await caller(at(0), token)("GET", "/macros")).body.map((m: { name: string }) => m.name),
  );
  const lost = acknowledged.filter((n) => !stored.has(n));
  assert.deepEqual(lost, [], `${acknowledged.length} acknowledged`);
  // The two left go on serving.
  assert.equal((await caller(at(1), token)("POST", "/macros", { name: "after" })).status, 201);
});
