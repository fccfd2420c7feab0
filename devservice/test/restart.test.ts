// The service as its command line starts it: data written before a restart is there after it.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { acknowledgedBeforeKill, caller, json, raw, signIn, startLine } from "./helpers.js";

const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));

async function launch(db: string): Promise<{ child: ChildProcess; base: string }> {
  const child = spawn(process.execPath, [MAIN, "--port", "0", "--db", db, "--test-control"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  return { child, base: (await startLine(child)).base };
}

async function stop(child: ChildProcess): Promise<void> {
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  await exited;
}

test("records and tokens survive a restart of the service", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-restart-"));
  const db = join(dir, "nested", "store.sqlite");
  try {
    const first = await launch(db);
    const token = await signIn(first.base, "keep@example.test");
    const made = await caller(first.base, token)("POST", "/macros", { name: "kept", content: [] });
    assert.equal(made.status, 201);
    await stop(first.child);

    const second = await launch(db);
    try {
      const list = await caller(second.base, token)("GET", "/macros");
      assert.equal(list.status, 200);
      assert.deepEqual(list.body, [made.body]);
    } finally {
      await stop(second.child);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a service killed in the middle of writes loses none it acknowledged", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-killed-"));
  const db = join(dir, "store.sqlite");
  // Every request on a connection of its own: a new service may have an old one's port, and a
  // kept connection to that port was cut when the old one went.
  const post = (base: string, path: string, body: unknown, token?: string) =>
    raw(
      base,
      "POST",
      path,
      { ...json, ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      JSON.stringify(body),
    );
  try {
    const first = await launch(db);
    const { token } = JSON.parse(
      (await post(first.base, "/__control/token", { email: "killed@example.test" })).text,
    ) as { token: string };
    // Past the log's copying back more than once, until it goes.
    const acknowledged = await acknowledgedBeforeKill(first.child, 600, async (name) => {
      const res = await post(first.base, "/macros", { name, content: [] }, token);
      return res.status === 201 ? (JSON.parse(res.text) as { name: string }).name : undefined;
    });

    const second = await launch(db);
    try {
      const list = await raw(second.base, "GET", "/macros", { Authorization: `Bearer ${token}` });
      assert.equal(list.status, 200);
      const stored = new Set((JSON.parse(list.text) as { name: string }[]).map((m) => m.name));
      const lost = acknowledged.filter((n) => !stored.has(n));
      assert.deepEqual(lost, [], `${acknowledged.length} acknowledged`);
    } finally {
      await stop(second.child);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a bad setting stops the service with a clear message", async () => {
  const child = spawn(process.execPath, [MAIN, "--port", "99999"], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let err = "";
  child.stderr!.on("data", (c) => (err += String(c)));
  const [code] = (await once(child, "exit")) as [number];
  assert.equal(code, 2);
  assert.match(err, /invalid port/);
});
