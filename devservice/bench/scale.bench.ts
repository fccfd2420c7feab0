// List reads and saves per second at 1 and 50 clients, on one SQLite instance, one PostgreSQL
// instance and three PostgreSQL instances sharing one database (the service in processes of its
// own; PostgreSQL a private server this benchmark starts, with fsync off as the tests have it,
// while SQLite commits without a sync in its WAL mode). Each client is a user of its own with 100
// macros; a save is a POST /macros, a list read a GET /macros. The clients run in worker threads,
// so their own work is not the service's. All three set-ups run at once and take turns, round
// after round, so each round's figures saw the same load; a row is the median of its rounds, and
// the goal is the median of the rounds' own ratios. Beside the saves at 50 clients: the processor
// time of one save in the instances, in PostgreSQL and in the clients, which says what bounds
// it. The goal: three PostgreSQL instances serve at least twice the saves per second of one
// SQLite instance at 50 clients. A missed goal fails it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { startLine } from "../test/helpers.js";
import { startPostgres } from "../test/postgres.js";
import pg from "pg";

const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 3);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 3);
const MACROS_PER_USER = 100;
const CLIENTS = [1, 50];
const WORKERS = Math.max(2, Math.min(4, cpus().length - 1));
const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));

const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");

/** Processor time a process (all its threads) has used, in seconds. */
function cpuSeconds(pid: number): number {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, "latin1").split(") ")[1]!.split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return 0; // gone
  }
}

/**
 * Processor time a PostgreSQL server has used, in seconds: its first process, the connections'
 * processes running now, and those that ended (counted in the first one's children's time).
 */
function serverCpuSeconds(first: number): number {
  const fields = readFileSync(`/proc/${first}/stat`, "latin1").split(") ")[1]!.split(" ");
  let total = fields.slice(11, 15).reduce((t, f) => t + Number(f), 0) / 100;
  for (const d of readdirSync("/proc"))
    if (/^\d+$/.test(d))
      try {
        if (
          readFileSync(`/proc/${d}/stat`, "latin1").split(") ")[1]!.split(" ")[1] === String(first)
        )
          total += cpuSeconds(Number(d));
      } catch {
        // ended meanwhile
      }
  return total;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

async function launch(db: string, dir: string): Promise<{ child: ChildProcess; base: string }> {
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_DATA_HOME: dir };
  const args = [MAIN, "--port", "0", "--test-control"];
  if (db.startsWith("postgres")) env.QV_DEVSERVICE_DATABASE_URL = db;
  else args.push("--db", db);
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"], env });
  return { child, base: (await startLine(child)).base };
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
async function users(bases: string[], n: number, tag: string, macros = MACROS_PER_USER) {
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
      Array.from({ length: macros }, async (_, m) => {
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

interface Setup {
  name: string;
  db: string;
  count: number;
  children: ChildProcess[];
  people: { base: string; token: string }[];
  savers: { base: string; token: string }[];
}
interface Round {
  reads: number;
  saves: number;
  /** Processor seconds per save: instances, PostgreSQL, clients. */
  cpu: [number, number, number];
  load: string;
}

const dir = mkdtempSync(join(tmpdir(), "qv-devservice-scale-"));
const server = await startPostgres();
const setup = (name: string, db: string, count: number): Setup => ({
  name,
  db,
  count,
  children: [],
  people: [],
  savers: [],
});
const setups: Setup[] = [
  setup("SQLite, 1 instance", join(dir, "db.sqlite"), 1),
  setup("PostgreSQL, 1 instance", server.url("qv_bench_one"), 1),
  setup("PostgreSQL, 3 instances", server.url("qv_bench_three"), 3),
];
const rounds = new Map<string, Round[]>();
try {
  const admin = new pg.Client({ connectionString: server.url("postgres") });
  await admin.connect();
  await admin.query("CREATE DATABASE qv_bench_one");
  await admin.query("CREATE DATABASE qv_bench_three");
  await admin.end();
  for (const s of setups) {
    const first = await launch(s.db, dir);
    const rest = await Promise.all(Array.from({ length: s.count - 1 }, () => launch(s.db, dir)));
    s.children = [first, ...rest].map((i) => i.child);
    s.people = await users(
      [first, ...rest].map((i) => i.base),
      Math.max(...CLIENTS),
      s.name.replace(/\W/g, ""),
    );
    s.savers = await users(
      [first, ...rest].map((i) => i.base),
      Math.max(...CLIENTS),
      `saver${s.name.replace(/\W/g, "")}`,
      0,
    );
  }
  for (const n of CLIENTS)
    for (let r = 0; r < ROUNDS; r++)
      for (const s of setups) {
        const clients = s.people.slice(0, n);
        const reads = await rate(clients, "read");
        const used = () => [
          s.children.reduce((t, c) => t + cpuSeconds(c.pid!), 0),
          s.db.startsWith("postgres") ? serverCpuSeconds(server.pid()) : 0,
          cpuSeconds(process.pid),
        ];
        const before = used();
        // Saves by users of their own, so the lists read in later rounds keep their length.
        const saves = await rate(s.savers.slice(0, n), "save");
        const after = used();
        const perSave = after.map((a, i) => (a - before[i]!) / (saves * SECONDS));
        const key = `${s.name}|${n}`;
        rounds.set(key, [
          ...(rounds.get(key) ?? []),
          { reads, saves, cpu: perSave as [number, number, number], load: load() },
        ]);
      }
} finally {
  await stopAll(setups.flatMap((s) => s.children));
  await server.stop();
  rmSync(dir, { recursive: true, force: true });
}

console.log(
  `service scale (list reads of ${MACROS_PER_USER} macros and saves per second, median of ${ROUNDS} rounds of ${SECONDS} s, ${cpus().length} cores):`,
);
const ms = (s: number) => (s * 1000).toFixed(2);
for (const n of CLIENTS)
  for (const s of setups) {
    const rs = rounds.get(`${s.name}|${n}`)!;
    const cpu = [0, 1, 2].map((i) => median(rs.map((r) => r.cpu[i]!)));
    console.log(
      `  ${s.name.padEnd(24)} ${String(n).padStart(2)} clients: ${median(rs.map((r) => r.reads))
        .toFixed(0)
        .padStart(6)} list reads/s, ${median(rs.map((r) => r.saves))
        .toFixed(0)
        .padStart(
          6,
        )} saves/s; CPU ms per save: instances ${ms(cpu[0]!)}, PostgreSQL ${ms(cpu[1]!)}, clients ${ms(cpu[2]!)} (load ${rs[rs.length - 1]!.load})`,
    );
  }
const sqlite50 = rounds.get("SQLite, 1 instance|50")!;
const pg350 = rounds.get("PostgreSQL, 3 instances|50")!;
const ratios = pg350.map((r, i) => r.saves / sqlite50[i]!.saves);
const ratio = median(ratios);
const met = ratio >= 2;
console.log(
  `  goal: PostgreSQL with 3 instances serves at least 2x the saves/s of 1 SQLite instance at 50 clients: ${ratio.toFixed(2)}x (rounds ${ratios.map((x) => x.toFixed(2)).join(", ")}) — ${met ? "met" : "MISSED"} (load ${load()})`,
);
if (!met) process.exit(1);
