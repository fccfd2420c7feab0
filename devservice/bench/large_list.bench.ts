// One user's 10,000 macros of 50 steps: GET /macros over HTTP against the same rows read from the
// database in-process (goal: within 2x), and another user's saves and GET /me while 50 clients
// read that list again and again (goal: p99 under 100 ms each). The service runs in a process of
// its own on a SQLite file; the readers in a worker thread. Beside the saves, where their time went
// in the service (service_phases.ts): from the accept to the request read, and from there to the
// answer; the loop's delay and the collector's pauses. A missed goal fails the benchmark.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:http";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import type { Phases } from "./service_phases.js";
import { Worker } from "node:worker_threads";
import { KINDS } from "../src/records.js";
import { Store } from "../src/store.js";
import { startLine } from "../test/helpers.js";

const MACROS = 10_000;
const STEPS = 50;
const READERS = 50;
const SAMPLES = 200;
const GOAL_RATIO = 2;
const GOAL_P99_MS = 100;
const MAIN = fileURLToPath(new URL("../src/main.js", import.meta.url));
const PHASES = new URL("./service_phases.js", import.meta.url).href;
const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");

const dir = mkdtempSync(join(tmpdir(), "qv-devservice-large-"));
const file = join(dir, "db.sqlite");
const macros = KINDS.find((k) => k.path === "macros")!;
const store = await Store.open(file);
const owner = await store.userByEmail("many@example.test", "Many");
const other = await store.userByEmail("other@example.test", "Other");
const ownerToken = await store.issueToken(owner.id);
const otherToken = await store.issueToken(other.id);
const content = Array.from({ length: STEPS }, (_, i) => ({
  event_type: "Keyboard",
  data: { scan_code: 30 + (i % 10), virtual_key: 65 + (i % 10), flags: i % 2 ? 0x80 : 0, delay: 0 },
  delay: 40,
}));
await store.database.transaction(async (tx) => {
  for (let i = 0; i < MACROS; i++)
    await store.create(
      macros,
      owner.id,
      { name: `Macro ${i}`, profile_id: null, content, file_path: null },
      tx,
    );
});

console.error(`large lists: ${MACROS} macros written (load ${load()})`);
const phasesFile = join(dir, "phases.json");
const child = spawn(process.execPath, ["--import", PHASES, MAIN, "--port", "0", "--db", file], {
  stdio: ["ignore", "pipe", "inherit"],
  env: { ...process.env, XDG_DATA_HOME: dir, QV_BENCH_PHASES: phasesFile },
});
const { base } = await startLine(child);

const get = (path: string, token: string, method = "GET", body?: string) =>
  new Promise<{ status: number; bytes: number }>((resolve, reject) => {
    const req = request(
      `${base}${path}`,
      {
        method,
        agent: false,
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      },
      (res) => {
        let bytes = 0;
        res.on("data", (c: Buffer) => (bytes += c.length));
        res.on("end", () => resolve({ status: res.statusCode!, bytes }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });

const p = (ms: number[], f: number) => {
  const s = [...ms].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(s.length * f) - 1)]!;
};
let failed = false;
const rows: string[] = [];
try {
  // The whole list, three times each way; the best of each, so neither pays the first read.
  const overHttp: number[] = [];
  let bytes = 0;
  for (let i = 0; i < 3; i++) {
    const t = performance.now();
    const res = await get("/macros", ownerToken);
    overHttp.push(performance.now() - t);
    if (res.status !== 200) throw new Error(`GET /macros: ${res.status}`);
    bytes = res.bytes;
  }
  const inProcess: number[] = [];
  for (let i = 0; i < 3; i++) {
    const t = performance.now();
    const found = await store.db
      .selectFrom("records")
      .select(["id", "data", "created_at", "updated_at"])
      .where("user_id", "=", owner.id)
      .where("kind", "=", "macros")
      .orderBy("seq")
      .execute();
    inProcess.push(performance.now() - t);
    if (found.length !== MACROS) throw new Error(`read ${found.length} rows`);
  }
  const http = Math.min(...overHttp);
  const local = Math.min(...inProcess);
  const ratio = http / local;
  rows.push(
    `GET /macros of ${MACROS} macros (${(bytes / 1e6).toFixed(1)} MB): ${http.toFixed(0)} ms; the same rows read in-process ${local.toFixed(0)} ms: ${ratio.toFixed(2)}x (goal <= ${GOAL_RATIO}x) — ${ratio <= GOAL_RATIO ? "met" : "MISSED"} (load ${load()})`,
  );
  if (ratio > GOAL_RATIO) failed = true;

  // 50 readers of the whole list, in a thread of their own, while another user saves and reads /me.
  const readers = new Worker(
    `const { workerData, parentPort } = require("node:worker_threads");
const http = require("node:http");
let stop = false; let reads = 0;
parentPort.on("message", () => { stop = true; });
const one = () => new Promise((resolve) => {
  const req = http.request(workerData.base + "/macros", { agent: false, headers: { Authorization: "Bearer " + workerData.token } }, (res) => {
    res.on("data", () => {}); res.on("end", () => { reads++; resolve(); }); res.on("error", resolve);
  });
  req.on("error", resolve); req.end();
});
Promise.all(Array.from({ length: workerData.n }, async () => { while (!stop) await one(); })).then(() => parentPort.postMessage(reads));`,
    { eval: true, workerData: { base, token: ownerToken, n: READERS } },
  );
  await new Promise((r) => setTimeout(r, 500)); // the readers are under way
  const saves: number[] = [];
  const mes: number[] = [];
  // At most a minute of samples: a machine too busy for that many still gives its figures.
  const until = performance.now() + 60_000;
  for (let i = 0; i < SAMPLES && performance.now() < until; i++) {
    let t = performance.now();
    const saved = await get(
      "/macros",
      otherToken,
      "POST",
      JSON.stringify({ name: `s${i}`, content: content.slice(0, 20) }),
    );
    saves.push(performance.now() - t);
    if (saved.status !== 201) throw new Error(`save: ${saved.status}`);
    t = performance.now();
    const me = await get("/me", otherToken);
    mes.push(performance.now() - t);
    if (me.status !== 200) throw new Error(`GET /me: ${me.status}`);
  }
  readers.postMessage("stop");
  const reads = await new Promise<number>((r) => readers.once("message", r));
  await readers.terminate();
  for (const [what, ms] of [
    ["a save (POST /macros)", saves],
    ["GET /me", mes],
  ] as const) {
    const p99 = p(ms, 0.99);
    rows.push(
      `${what} while ${READERS} clients read the ${MACROS}-macro list (${reads} whole reads done): p50 ${p(ms, 0.5).toFixed(1)} ms, p99 ${p99.toFixed(1)} ms (goal p99 < ${GOAL_P99_MS} ms) — ${p99 < GOAL_P99_MS ? "met" : "MISSED"} (load ${load()})`,
    );
    if (p99 >= GOAL_P99_MS) failed = true;
  }
} finally {
  const exited = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await exited;
  try {
    const f = JSON.parse(readFileSync(phasesFile, "utf8")) as Phases;
    const gc = f.gcPauses.length ? Math.max(...f.gcPauses) : 0;
    rows.push(
      `  where a save's time went in the service: accept to request read p50 ${p(f.read, 0.5).toFixed(1)} / p99 ${p(f.read, 0.99).toFixed(1)} ms, request to answer p50 ${p(f.handled, 0.5).toFixed(1)} / p99 ${p(f.handled, 0.99).toFixed(1)} ms; loop delay p99 ${f.loopDelayP99.toFixed(1)} ms, max ${f.loopDelayMax.toFixed(1)} ms; collector pauses ${f.gcPauses.length}, longest ${gc.toFixed(1)} ms, ${f.gcPauses.filter((d) => d >= 50).length} of 50 ms or more (load ${load()})`,
    );
  } catch (e) {
    rows.push(`  where a save's time went: not written (${(e as Error).message})`);
  }
  await store.close();
  rmSync(dir, { recursive: true, force: true });
}
console.log("large lists:");
for (const r of rows) console.log(`  ${r}`);
if (failed) process.exit(1);
