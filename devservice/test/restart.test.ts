// The service as its command line starts it: data written before a restart is there after it.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { caller, signIn } from "./helpers.js";

const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));

async function launch(db: string): Promise<{ child: ChildProcess; base: string }> {
  const child = spawn(process.execPath, [MAIN, "--port", "0", "--db", db, "--test-control"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  for await (const chunk of child.stdout!) {
    out += String(chunk);
    const m = /listening on (http:\/\/\S+)/.exec(out);
    if (m) return { child, base: m[1]! };
  }
  throw new Error(`the service ended before listening: ${out}`);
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
