// The service as a person starts it by hand: its help, a port that is taken, and who answers.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { startLine } from "./helpers.js";

const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));

async function runToEnd(
  args: string[],
): Promise<{ code: number | null; out: string; err: string }> {
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (c) => (out += String(c)));
  child.stderr.on("data", (c) => (err += String(c)));
  const [code] = (await once(child, "exit")) as [number | null];
  return { code, out, err };
}

async function holdPort(): Promise<{ server: Server; port: number }> {
  const server = createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { server, port: (server.address() as { port: number }).port };
}

test("--help says the options and exits without listening", async () => {
  const { code, out, err } = await runToEnd(["--help"]);
  assert.equal(code, 0);
  assert.match(out, /--port PORT/);
  assert.match(out, /GET \/identity/);
  assert.equal(err, "");
});

test("start-up failures are one line without a stack trace", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-start-"));
  const held = await holdPort();
  try {
    const cases: { args: string[]; code: number; says: RegExp }[] = [
      {
        args: ["--port", String(held.port)],
        code: 1,
        says: new RegExp(`127\\.0\\.0\\.1:${held.port} is already in use`),
      },
      { args: ["--port", "http"], code: 2, says: /invalid port "http"/ },
      { args: ["--bogus"], code: 2, says: /--help lists the options/ },
    ];
    for (const c of cases) {
      const { code, err } = await runToEnd([...c.args, "--db", join(dir, "db.sqlite")]);
      assert.equal(code, c.code, c.args.join(" "));
      assert.match(err, c.says, c.args.join(" "));
      assert.equal(err.trim().split("\n").length, 1, `one line for ${c.args.join(" ")}: ${err}`);
      assert.doesNotMatch(err, /\n\s+at /);
    }
  } finally {
    held.server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test("GET /identity names the service and the instance its start line gave", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-id-"));
  const child = spawn(process.execPath, [MAIN, "--port", "0", "--db", join(dir, "db.sqlite")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  try {
    const { line } = await startLine(child);
    const m = /listening on (http:\/\/\S+) .*instance ([0-9a-f-]{36})\)/.exec(line);
    assert.ok(m, line);
    const res = await fetch(`${m[1]}/identity`, { headers: { Origin: "quorvanel://app" } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("access-control-allow-origin"), "quorvanel://app");
    assert.deepEqual(await res.json(), { service: "quorvanel-devservice", instance: m[2] });
  } finally {
    child.kill("SIGTERM");
    await once(child, "exit");
    rmSync(dir, { recursive: true, force: true });
  }
});
