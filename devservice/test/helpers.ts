// A service on a free loopback port with its own database, and a signed-in caller. The database
// is a SQLite file, or, when the suite runs under with-postgres.js (QV_TEST_POSTGRES names its
// server), a new database of its own on that PostgreSQL server.
import type { ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { RawBuilder } from "kysely";
import pg from "pg";
import { DEFAULT_ORIGINS, Service, type ServiceOptions } from "../src/server.js";

/** The engine this run of the suite is on. */
export const ENGINE: "sqlite" | "postgres" = process.env.QV_TEST_POSTGRES ? "postgres" : "sqlite";

/**
 * A new empty database for one service: a file in `dir`, or a database made for it on the
 * suite's PostgreSQL server. `drop` removes it.
 */
export async function testDatabase(
  dir: string,
): Promise<{ target: string; drop(): Promise<void> }> {
  const admin = process.env.QV_TEST_POSTGRES;
  if (!admin) return { target: join(dir, "db.sqlite"), drop: async () => {} };
  const name = `qv_${randomBytes(8).toString("hex")}`;
  const run = async (text: string) => {
    const client = new pg.Client({ connectionString: admin });
    await client.connect();
    try {
      await client.query(text);
    } finally {
      await client.end();
    }
  };
  await run(`CREATE DATABASE ${name}`);
  const url = new URL(admin);
  url.pathname = `/${name}`;
  return {
    target: url.toString(),
    drop: () => run(`DROP DATABASE IF EXISTS ${name} WITH (FORCE)`),
  };
}

/** Rows of a query on a running service's database, on whichever engine it is. */
export async function dbRows<T>(service: Service, query: RawBuilder<T>): Promise<T[]> {
  return (await query.execute(service.store.db)).rows;
}

export interface Running {
  service: Service;
  base: string;
  dir: string;
  stop(): Promise<void>;
}

export async function startService(
  testControl = true,
  more: Partial<ServiceOptions> = {},
): Promise<Running> {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-"));
  const database = await testDatabase(dir);
  const service = new Service({
    host: "127.0.0.1",
    port: 0,
    dbFile: database.target,
    dataDir: dir,
    origins: DEFAULT_ORIGINS,
    testControl,
    ...more,
  });
  const base = await service.listen();
  return {
    service,
    base,
    dir,
    async stop() {
      await service.close();
      await database.drop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export const json = { "Content-Type": "application/json" };

/** A hotkey binding as the interface's capture makes it: Ctrl+K. */
export const ctrlK = {
  version: 1,
  display: "Ctrl+K",
  modifier_flags: 1,
  modifiers: [
    { display: "Ctrl", scan_code: 29, virtual_key: 17, flags: 0, delay: 0, device_id: null },
  ],
  trigger: {
    kind: "keyboard",
    display: "K",
    data: [{ scan_code: 37, virtual_key: 75, flags: 0, delay: 0, device_id: null }],
  },
};

/** A mapping of `binding` that runs macro `id` once. */
export const mappingOf = (id: string, binding: unknown = ctrlK) => ({
  key: binding,
  block_input: false,
  resource_id: id,
  resource_type: "Macro",
  mode: "once",
});

/** Signs in through the real attempt flow, approved by the control route. */
export async function signIn(base: string, email: string): Promise<string> {
  const start = await fetch(`${base}/auth/start-login`, { method: "POST", headers: json });
  const { attempt_id, poll_secret } = (await start.json()) as {
    attempt_id: string;
    poll_secret: string;
  };
  const ok = await fetch(`${base}/__control/approve`, {
    method: "POST",
    headers: json,
    body: JSON.stringify({ attempt_id, email }),
  });
  if (ok.status !== 204) throw new Error(`approve: ${ok.status}`);
  const poll = await fetch(
    `${base}/auth/poll-login?attempt_id=${attempt_id}&poll_secret=${encodeURIComponent(poll_secret)}`,
  );
  const body = (await poll.json()) as { token: string };
  return body.token;
}

export function caller(base: string, token: string | null) {
  return async (
    method: string,
    path: string,
    body?: unknown,
    headers: Record<string, string> = {},
  ) => {
    const res = await fetch(`${base}${path}`, {
      method,
      headers: { ...json, ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
    });
    const text = await res.text();
    return {
      status: res.status,
      headers: res.headers,
      text,
      body: text ? (JSON.parse(text) as any) : undefined,
    };
  };
}

/** One request over node:http, which (unlike fetch) sends the Host and Origin it is given. */
export function raw(
  base: string,
  method: string,
  path: string,
  headers: Record<string, string> = {},
  body?: string | Buffer,
): Promise<{ status: number; text: string }> {
  const url = new URL(path, base);
  return new Promise((resolve, reject) => {
    let answered: { status: number; text: string } | null = null;
    const req = request(url, { method, headers, agent: false }, (res) => {
      answered = { status: res.statusCode!, text: "" };
      res.setEncoding("utf8");
      res.on("data", (c: string) => (answered!.text += c));
      res.on("end", () => resolve(answered!));
      res.on("error", () => resolve(answered!));
    });
    // A refused upload may have its connection closed once the answer is out.
    req.on("error", (e) => (answered ? resolve(answered) : reject(e)));
    req.on("socket", (socket) => socket.on("error", () => {})); // reported through req
    req.end(body);
  });
}

/** Approves a sign-in on the approval page as the browser's form would; the page's status and text. */
export async function approve(base: string, attempt_id: string, email: string, password: string) {
  const res = await fetch(`${base}/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ attempt_id, email, password }),
  });
  return { status: res.status, text: await res.text() };
}

export async function startAttempt(
  base: string,
): Promise<{ attempt_id: string; poll_secret: string }> {
  const res = await fetch(`${base}/auth/start-login`, { method: "POST", headers: json });
  if (res.status !== 200) throw new Error(`start-login: ${res.status} ${await res.text()}`);
  return (await res.json()) as { attempt_id: string; poll_secret: string };
}

export const poll = (base: string, a: { attempt_id: string; poll_secret: string }) =>
  fetch(
    `${base}/auth/poll-login?attempt_id=${a.attempt_id}&poll_secret=${encodeURIComponent(a.poll_secret)}`,
  );

/**
 * The start line of a service started as its own process ("devservice: listening on ..."), with
 * its address. Its output is read on to the end: leaving a loop over it closed the pipe, and the
 * service's next line then ended it with EPIPE.
 */
export function startLine(child: ChildProcess): Promise<{ base: string; line: string }> {
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout!.on("data", (chunk) => {
      out += String(chunk);
      const line = out.split("\n").find((l) => l.includes("listening on "));
      const m = line && /listening on (https?:\/\/\S+) /.exec(line);
      if (m) resolve({ base: m[1]!, line: line! });
    });
    child.once("exit", () => reject(new Error(`the service ended before listening: ${out}`)));
  });
}

/**
 * Eight writers at once through `save` (the name the service stored, or undefined when it
 * refused) until `count` saves were acknowledged; then `child` is killed with SIGKILL. The
 * names the service acknowledged, once every writer has met the dead service.
 */
export async function acknowledgedBeforeKill(
  child: ChildProcess,
  count: number,
  save: (name: string) => Promise<string | undefined>,
): Promise<string[]> {
  const acknowledged: string[] = [];
  let next = 0;
  let enough!: () => void;
  const reached = new Promise<void>((resolve) => (enough = resolve));
  const writer = async () => {
    for (;;) {
      try {
        const stored = await save(`k${next++}`);
        if (stored === undefined) return;
        acknowledged.push(stored);
        if (acknowledged.length >= count) enough();
      } catch {
        return; // the service is gone
      }
    }
  };
  const writers = Promise.all(Array.from({ length: 8 }, writer));
  // Writers that all stopped early (refused) end the wait too, rather than hang it.
  await Promise.race([reached, writers]);
  const exited = once(child, "exit");
  child.kill("SIGKILL");
  await exited;
  await writers;
  return acknowledged;
}
