// What a hostile page or client sends: other Host names, foreign origins, floods of
// sign-ins, oversized and deeply nested bodies; and who may read the database.
import assert from "node:assert/strict";
import { once } from "node:events";
import { mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { clientOf, ownerInTable } from "../src/clients.js";
import { Service, DEFAULT_ORIGINS } from "../src/server.js";
import { MAX_OPEN_ATTEMPTS_PER_CLIENT } from "../src/store.js";
import { caller, json, raw, signIn, startAttempt, startService, type Running } from "./helpers.js";
import { asOtherAccount } from "./other-account.js";

let svc: Running;
let port: string;
before(async () => {
  svc = await startService(true, { hosts: ["quorvanel.internal"] });
  port = new URL(svc.base).port;
});
after(() => svc.stop());

test("only the service's own host names are answered", async () => {
  const token = await signIn(svc.base, "host@example.test");
  const cases: [string, number][] = [
    [`127.0.0.1:${port}`, 200],
    [`localhost:${port}`, 200],
    [`LOCALHOST:${port}`, 200],
    [`quorvanel.internal:${port}`, 200],
    [`attacker.example:${port}`, 403],
    ["attacker.example", 403],
    [`127.0.0.1.attacker.example:${port}`, 403],
    [`127.0.0.1:${port}@attacker.example`, 403],
    ["[::1", 403],
  ];
  for (const [host, status] of cases) {
    const res = await raw(svc.base, "GET", "/me", { Host: host, Authorization: `Bearer ${token}` });
    assert.equal(res.status, status, host);
  }
  // A rebound name cannot even start a sign-in.
  assert.equal(
    (
      await raw(svc.base, "POST", "/auth/start-login", {
        Host: `attacker.example:${port}`,
        ...json,
      })
    ).status,
    403,
  );
});

test("changes from foreign origins are refused; the page's own and callers without one pass", async () => {
  const token = await signIn(svc.base, "origin@example.test");
  const auth = { Authorization: `Bearer ${token}`, ...json };
  const cases: [string, string, Record<string, string>, number][] = [
    ["POST", "/auth/start-login", { Origin: "http://attacker.example" }, 403],
    ["POST", "/auth/start-login", { Origin: "null" }, 403],
    ["POST", "/auth/start-login", { Origin: "quorvanel://app" }, 200],
    ["POST", "/auth/start-login", {}, 200],
    ["POST", "/macros", { ...auth, Origin: "http://attacker.example" }, 403],
    ["POST", "/macros", { ...auth, Origin: "http://localhost:5173" }, 201],
    [
      "POST",
      "/auth/logout",
      { Authorization: `Bearer ${token}`, Origin: "http://attacker.example" },
      403,
    ],
    // Reading carries no CORS header for a foreign page, so it cannot read the answer.
    ["GET", "/me", { Authorization: `Bearer ${token}`, Origin: "http://attacker.example" }, 200],
  ];
  for (const [method, path, headers, status] of cases) {
    const res = await raw(
      svc.base,
      method,
      path,
      method === "POST" ? { ...json, ...headers } : headers,
      method === "POST" ? "{}" : undefined,
    );
    assert.equal(res.status, status, `${method} ${path} ${JSON.stringify(headers.Origin)}`);
  }
  // The approval page posts to its own address.
  const a = await startAttempt(svc.base);
  const form = new URLSearchParams({
    attempt_id: a.attempt_id,
    email: "self@example.test",
    password: "self origin ok",
  }).toString();
  const post = (origin: string) =>
    raw(
      svc.base,
      "POST",
      "/auth/desktop-login",
      { Origin: origin, "Content-Type": "application/x-www-form-urlencoded" },
      form,
    );
  assert.equal((await post("http://attacker.example")).status, 403);
  assert.equal((await post(`http://127.0.0.1:${port}`)).status, 200);
  // A form without the form type (text/plain) is no approval.
  assert.equal(
    (await raw(svc.base, "POST", "/auth/desktop-login", { "Content-Type": "text/plain" }, form))
      .status,
    415,
  );
});

test("a local caller is known by its account, found in the kernel's socket table", async () => {
  const fresh = await startService(true);
  try {
    const connected = new Promise<string>((resolve) =>
      fresh.service["server"].once("connection", (s: import("node:net").Socket) =>
        resolve(clientOf(s)),
      ),
    );
    await fetch(`${fresh.base}/auth/start-login`, { method: "POST", headers: json, body: "{}" });
    assert.equal(await connected, `uid:${process.getuid!()}`);
  } finally {
    await fresh.stop();
  }
  // The row of the peer's end: local 127.0.0.1:40000, remote 127.0.0.1:8787, uid 1000 (little-endian words).
  const table = `  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 0100007F:2253 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 1 1 0 20 4 30 10 -1
   1: 0100007F:9C40 0100007F:2253 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 20 4 30 10 -1`;
  assert.equal(ownerInTable(table, "127.0.0.1", 40000, "127.0.0.1", 8787, false), 1000);
  assert.equal(ownerInTable(table, "127.0.0.1", 40001, "127.0.0.1", 8787, false), null);
});

test("a flood of sign-ins from one account leaves another account's sign-in working", async () => {
  const flood = await startService(true);
  try {
    for (let i = 0; i < MAX_OPEN_ATTEMPTS_PER_CLIENT; i++) await startAttempt(flood.base);
    const refused = await fetch(`${flood.base}/auth/start-login`, {
      method: "POST",
      headers: json,
    });
    assert.equal(refused.status, 429);
    assert.match(
      ((await refused.json()) as { errors: { detail: string }[] }).errors[0]!.detail,
      /Too many of your sign-ins/,
    );

    // Another local account starts its own.
    const script = `fetch(${JSON.stringify(flood.base + "/auth/start-login")}, { method: "POST" }).then((r) => process.stdout.write(String(r.status)))`;
    const other = await asOtherAccount(script);
    assert.notEqual(other.uid, process.getuid!());
    assert.equal(other.out, "200");
  } finally {
    await flood.stop();
  }
});

/** A body of `size` bytes of `[`, sent in pieces; the status, and whether it came before the last piece. */
async function sendDeep(base: string, path: string, headers: Record<string, string>, size: number) {
  const url = new URL(path, base);
  const piece = Buffer.alloc(64 * 1024, "[");
  return new Promise<{ status: number; early: boolean }>((resolve, reject) => {
    let sent = 0;
    let answered = false;
    const req = request(
      url,
      { method: "POST", headers: { ...headers, "Content-Type": "application/json" } },
      (res) => {
        answered = true;
        res.resume();
        resolve({ status: res.statusCode!, early: sent < size });
        req.destroy();
      },
    );
    req.on("error", (e) => (answered ? undefined : reject(e)));
    const write = () => {
      while (sent < size && !answered) {
        sent += piece.length;
        if (!req.write(piece)) return void req.once("drain", write);
      }
      if (!answered) req.end();
    };
    write();
  });
}

test("oversized and deep bodies are refused before they are read whole", async () => {
  const token = await signIn(svc.base, "bodies@example.test");
  const auth = { Authorization: `Bearer ${token}` };
  const call = caller(svc.base, token);
  const MB = 1024 * 1024;
  const cases: [string, string, Record<string, string>, string | Buffer, number][] = [
    [
      "17 MB script",
      "/scripts",
      { ...auth, ...json },
      JSON.stringify({ body: "x".repeat(17 * MB) }),
      413,
    ],
    ["5 KB start-login", "/auth/start-login", json, JSON.stringify({ pad: "x".repeat(5000) }), 413],
    [
      "9 KB approval",
      "/auth/desktop-login",
      { "Content-Type": "application/x-www-form-urlencoded" },
      "a=" + "x".repeat(9000),
      413,
    ],
    [
      "script state 100,000 deep",
      "/scripts",
      { ...auth, ...json },
      `{"state":${'{"a":'.repeat(100_000)}1${"}".repeat(100_000)}}`,
      422,
    ],
    [
      "65 levels",
      "/macros",
      { ...auth, ...json },
      `{"name":"x","extra":${"[".repeat(64)}${"]".repeat(64)}}`,
      422,
    ],
    [
      "64 levels",
      "/macros",
      { ...auth, ...json },
      `{"name":"x","extra":${"[".repeat(63)}${"]".repeat(63)}}`,
      201,
    ],
    ["a record as text/plain", "/macros", { ...auth, "Content-Type": "text/plain" }, "{}", 415],
  ];
  for (const [name, path, headers, body, status] of cases) {
    const res = await raw(svc.base, "POST", path, headers, body);
    assert.equal(res.status, status, name);
    if (status >= 400) assert.ok((JSON.parse(res.text) as { errors: unknown[] }).errors, name);
  }
  // Without a declared length the nesting ends the read at its first piece: the answer comes
  // before the body has been sent.
  // (The first piece is already past the 4 KB of a start-login.)
  for (const [path, status] of [
    ["/scripts", 422],
    ["/auth/start-login", 413],
  ] as const) {
    const deep = await sendDeep(svc.base, path, path === "/scripts" ? auth : {}, 16 * MB);
    assert.equal(deep.status, status, path);
    assert.ok(deep.early, `${path}: answered before the whole body was sent`);
  }
  assert.equal((await call("GET", "/me")).status, 200);
});

test("other callers are answered while a 16 MB deep body is still arriving", async () => {
  const token = await signIn(svc.base, "stall@example.test");
  const MB = 1024 * 1024;
  // The upload declares 16 MB and stops after its first piece; it is refused at once.
  const upload = request(new URL("/scripts", svc.base), {
    method: "POST",
    headers: { ...json, Authorization: `Bearer ${token}`, "Content-Length": String(16 * MB) },
  });
  upload.on("error", () => {});
  const refused = new Promise<number>((resolve) =>
    upload.on("response", (res) => (res.resume(), resolve(res.statusCode!))),
  );
  upload.write(Buffer.alloc(64 * 1024, "["));
  assert.equal(await refused, 422);
  const me = await caller(svc.base, token)("GET", "/me");
  assert.equal(me.status, 200);
  // The rest of the body is still taken (and dropped) on its connection.
  upload.end(Buffer.alloc(16 * MB - 64 * 1024, "["));
  await once(upload, "finish");
  upload.destroy();
});

test("the database, its -wal and -shm are the owner's alone, in a folder only the owner opens", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-modes-"));
  const modes = (p: string) => statSync(p).mode & 0o777;
  try {
    const made = join(dir, "made", "db.sqlite");
    const old = join(dir, "old.sqlite");
    writeFileSync(old, "", { mode: 0o644 }); // a file from before, readable by all
    for (const file of [made, old]) {
      const service = new Service({
        host: "127.0.0.1",
        port: 0,
        dbFile: file,
        origins: DEFAULT_ORIGINS,
        testControl: true,
      });
      const base = await service.listen();
      await signIn(base, "modes@example.test");
      for (const f of [file, `${file}-wal`, `${file}-shm`]) assert.equal(modes(f), 0o600, f);
      await service.close();
    }
    assert.equal(modes(join(dir, "made")), 0o700);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
