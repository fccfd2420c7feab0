// List reads and saves per second at 1 and 50 clients, on one SQLite instance, one PostgreSQL
// instance and three PostgreSQL instances sharing one database (the service in processes of its
// own; PostgreSQL a private server this benchmark starts, with fsync off as the tests have it,
// while SQLite commits without a sync in its WAL mode). Each client is a user of its own with 100
// macros; a save is a POST /macros, a list read a GET /macros. The clients run in worker threads,
// so their own work is not the service's. The goal: three PostgreSQL instances serve at least
// twice the saves per second of one SQLite instance at 50 clients. A missed goal fails it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { startPostgres } from "../test/postgres.js";
import pg from "pg";

const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 4);
const MACROS_PER_USER = 100;
const CLIENTS = [1, 50];
const WORKERS = Math.max(2, Math.min(4, cpus().length - 1));
const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));

const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");

async function launch(db: string, dir: string): Promise<{ child: ChildProcess; base: string }> {
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_DATA_HOME: dir };
  const args = [MAIN, "--port", "0", "--test-control"];
  if (db.startsWith("postgres")) env.QV_DEVSERVICE_DATABASE_URL = db;
  else args.push("--db", db);
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"], env });
  let out = "";
  for await (const chunk of child.stdout!) {
    out += String(chunk);
    const m = /listening on (http:\/\/\S+) /.exec(out);
    if (m) {
      child.stdout!.resume();
      return { child, base: m[1]! };
    }
  }
  throw new Error(`the service did not start: ${out}`);
}

async function stopAll(children: ChildProcess[]): Promise<void> {
  await Promise.all(
    children.map(async (c) => {
      const exited = new Promise((r) => c.once("exit", r));
      c.kill("SIGTERM");
      await exited;
    }),
  );
}

// The client loop, run in each worker: its share of the clients, each a loop of one request
// after another on a keep-alive connection of its own, for the given time.
const CLIENT = `
const { parentPort, workerData } = require("node:worker_threads");
const http = require("node:http");
const { clients, op, ms } = workerData;
const body = JSON.stringify({ name: "saved", content: Array.from({ length: 20 }, (_, i) => ({ event_type: "Keyboard", data: { scan_code: 30 + i, virtual_key: 65, flags: 0, delay: 0 }, delay: 40 })) });
const end = Date.now() + ms;
let done = 0, failed = 0;
function one(c) {
  return new Promise((resolve) => {
    const url = new URL(c.base + "/macros");
    const req = http.request(url, { method: op === "save" ? "POST" : "GET", agent: c.agent,
      headers: { Authorization: "Bearer " + c.token, "Content-Type": "application/json" } }, (res) => {
      res.on("data", () => {});
      res.on("end", () => { if (res.statusCode === (op === "save" ? 201 : 200)) done++; else failed++; resolve(); });
    });
    req.on("error", () => { failed++; resolve(); });
    req.end(op === "save" ? body : undefined);
  });
}
(async () => {
  for (const c of clients) c.agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  await Promise.all(clients.map(async (c) => { while (Date.now() < end) await one(c); }));
  parentPort.postMessage({ done, failed });
})();
`;

async function rate(
  clients: { base: string; token: string }[],
  op: "save" | "read",
): Promise<number> {
  const shares = Array.from({ length: Math.min(WORKERS, clients.length) }, (_, w) =>
    clients.filter((_, i) => i % Math.min(WORKERS, clients.length) === w),
  );
  const ms = SECONDS * 1000;
  const results = await Promise.all(
    shares.map(
      (share) =>
        new Promise<{ done: number; failed: number }>((resolve, reject) => {
          const w = new Worker(CLIENT, { eval: true, workerData: { clients: share, op, ms } });
          w.once("message", resolve);
          w.once("error", reject);
        }),
    ),
  );
  const failed = results.reduce((n, r) => n + r.failed, 0);
  if (failed > 0) throw new Error(`${failed} ${op} requests failed`);
  return results.reduce((n, r) => n + r.done, 0) / SECONDS;
}

/** Users of their own for the clients, each with its macros, spread over the instances. */
async function users(bases: string[], n: number, tag: string) {
  const out: { base: string; token: string }[] = [];
  for (let i = 0; i < n; i++) {
    const base = bases[i % bases.length]!;
    const reply = await fetch(`${base}/__control/token`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: `${tag}${i}@example.test` }),
    });
    const { token } = (await reply.json()) as { token: string };
    await Promise.all(
      Array.from({ length: MACROS_PER_USER }, async (_, m) => {
        const r = await fetch(`${base}/macros`, {
          method: "POST",
          headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
          body: JSON.stringify({ name: `m${m}`, content: [] }),
        });
        await r.arrayBuffer();
      }),
    );
    out.push({ base, token });
  }
  return out;
}

const dir = mkdtempSync(join(tmpdir(), "qv-devservice-scale-"));
const server = await startPostgres();
const rows: { setup: string; clients: number; reads: number; saves: number; load: string }[] = [];
let failed = false;
try {
  const admin = new pg.Client({ connectionString: server.url("postgres") });
  await admin.connect();
  await admin.query("CREATE DATABASE qv_bench_one");
  await admin.query("CREATE DATABASE qv_bench_three");
  await admin.end();
  const setups: [string, string, number][] = [
    ["SQLite, 1 instance", join(dir, "db.sqlite"), 1],
    ["PostgreSQL, 1 instance", server.url("qv_bench_one"), 1],
    ["PostgreSQL, 3 instances", server.url("qv_bench_three"), 3],
  ];
  for (const [setup, db, count] of setups) {
    const first = await launch(db, dir);
    const rest = await Promise.all(Array.from({ length: count - 1 }, () => launch(db, dir)));
    const all = [first, ...rest];
    try {
      const people = await users(
        all.map((i) => i.base),
        Math.max(...CLIENTS),
        setup.replace(/\W/g, ""),
      );
      for (const n of CLIENTS) {
        const clients = people.slice(0, n);
        const reads = await rate(clients, "read");
        const saves = await rate(clients, "save");
        rows.push({ setup, clients: n, reads, saves, load: load() });
      }
    } finally {
      await stopAll(all.map((i) => i.child));
    }
  }
} finally {
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}

console.log(
  `service scale (list reads of ${MACROS_PER_USER} macros and saves per second, ${SECONDS} s each, ${cpus().length} cores):`,
);
for (const r of rows)
  console.log(
    `  ${r.setup.padEnd(24)} ${String(r.clients).padStart(2)} clients: ${r.reads.toFixed(0).padStart(6)} list reads/s, ${r.saves.toFixed(0).padStart(6)} saves/s (load ${r.load})`,
  );
const sqlite50 = rows.find((r) => r.setup.startsWith("SQLite") && r.clients === 50)!;
const pg350 = rows.find((r) => r.setup === "PostgreSQL, 3 instances" && r.clients === 50)!;
const ratio = pg350.saves / sqlite50.saves;
const met = ratio >= 2;
console.log(
  `  goal: PostgreSQL with 3 instances serves at least 2x the saves/s of 1 SQLite instance at 50 clients: ${ratio.toFixed(2)}x — ${met ? "met" : "MISSED"} (load ${load()})`,
);
if (!met) failed = true;
if (failed) process.exit(1);
