// Another user's GET /me while one user's heavy requests run: a 12 MB body of a million
// members sent again and again, and the marketplace grid read at 20 and at 100 items a page
// over 40 listings that each carry two 5 MiB pictures. The goal is that user's p99 under
// 100 ms; the machine's load is printed beside it. A missed goal fails the benchmark.
// The service runs in a process of its own and the heavy user in a thread of its own, so
// neither the heavy user's nor the sampler's own work is counted as the service's.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { request } from "node:http";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";
import { MAX_IMAGE_BYTES } from "../src/marketplace/images.js";
import { startLine } from "../test/helpers.js";

const SAMPLES = 400;
const LISTINGS = 40;
const GOAL_P99_MS = 100;

async function startServiceProcess(): Promise<{ base: string; stop: () => Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-bench-"));
  const main = fileURLToPath(new URL("../src/main.js", import.meta.url));
  const child = spawn(
    process.execPath,
    [main, "--port", "0", "--db", join(dir, "db.sqlite"), "--test-control"],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const { base } = await startLine(child);
  return {
    base,
    stop: async () => {
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const { base, stop } = await startServiceProcess();

const tokenOf = async (email: string) =>
  (
    (await (
      await fetch(`${base}/__control/token`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ email }),
      })
    ).json()) as { token: string }
  ).token;

/** A PNG of 1920 × 1080 by its header, padded to `size` bytes. */
function png(size: number): Buffer {
  const b = Buffer.alloc(size, 0x20);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]).copy(b);
  b.write("IHDR", 12, "latin1");
  b.writeUInt32BE(1920, 16);
  b.writeUInt32BE(1080, 20);
  return b;
}

function send(
  method: string,
  path: string,
  headers: Record<string, string>,
  body?: Buffer,
): Promise<{ status: number; bytes: number }> {
  return new Promise((resolve, reject) => {
    let status = 0;
    let bytes = 0;
    const req = request(new URL(path, base), { method, agent: false, headers }, (res) => {
      status = res.statusCode!;
      res.on("data", (c: Buffer) => (bytes += c.length));
      res.on("end", () => resolve({ status, bytes }));
    });
    req.on("error", (e) => (status ? resolve({ status, bytes }) : reject(e)));
    req.on("socket", (socket) => socket.on("error", () => {})); // reported through req
    req.end(body);
  });
}

const percentile = (sorted: number[], p: number) =>
  sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;

async function sample(token: string): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    const t = performance.now();
    const res = await fetch(`${base}/me`, { headers: { Authorization: `Bearer ${token}` } });
    await res.arrayBuffer();
    if (res.status !== 200) throw new Error(`GET /me: ${res.status}`);
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b);
}

const load = () =>
  loadavg()
    .map((l) => l.toFixed(2))
    .join(" ");

let failed = false;
try {
  const other = await tokenOf("other@example.test");
  const heavy = await tokenOf("heavy@example.test");
  // 40 listings with two pictures each; one user may keep 50 MB of pictures, so eight users.
  const boundary = "----qvbench";
  const image = png(MAX_IMAGE_BYTES);
  const form = Buffer.concat([
    Buffer.from(
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a.png"\r\nContent-Type: image/png\r\n\r\n`,
    ),
    image,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  for (let n = 0; n < LISTINGS; n++) {
    const author = await tokenOf(`author${Math.floor(n / 5)}@example.test`);
    const json = { "Content-Type": "application/json", Authorization: `Bearer ${author}` };
    const script = (await (
      await fetch(`${base}/scripts`, {
        method: "POST",
        headers: json,
        body: JSON.stringify({ name: `Listing ${n}`, body: "Console.Log(1);" }),
      })
    ).json()) as { id: string };
    const item = (await (
      await fetch(`${base}/scripts/${script.id}/publish`, {
        method: "POST",
        headers: json,
        body: JSON.stringify({
          title: `Listing ${n}`,
          card_description: "Two large pictures.",
          description: "## Listing",
        }),
      })
    ).json()) as { id: string };
    for (const slot of ["cover", "detail"]) {
      const up = await send(
        "POST",
        `/marketplace/items/${item.id}/${slot}`,
        {
          Authorization: `Bearer ${author}`,
          "Content-Type": `multipart/form-data; boundary=${boundary}`,
        },
        form,
      );
      if (up.status !== 200) throw new Error(`upload: ${up.status}`);
    }
  }

  const idle = await sample(other);
  // The heavy user, in a thread of its own: what it sends and reads is no work of the sampler's.
  const heavyUser = new Worker(
    `
const { parentPort, workerData } = require("node:worker_threads");
const { request } = require("node:http");
const { base, token } = workerData;
const wide = Buffer.from('{"state":{' + Array.from({ length: 1000000 }, (_, i) => '"k' + i + '":1').join(",") + "}}");
const send = (method, path, headers, body) => new Promise((resolve, reject) => {
  let status = 0, bytes = 0;
  const req = request(new URL(path, base), { method, agent: false, headers }, (res) => {
    status = res.statusCode;
    res.on("data", (c) => (bytes += c.length));
    res.on("end", () => resolve({ status, bytes }));
  });
  req.on("error", (e) => (status ? resolve({ status, bytes }) : reject(e)));
  req.on("socket", (s) => s.on("error", () => {}));
  req.end(body);
});
let running = true;
const counts = { wide: 0, grid20: 0, grid100: 0 }, bytes = { grid20: 0, grid100: 0 };
const auth = { Authorization: "Bearer " + token };
parentPort.on("message", () => (running = false));
const loops = [
  (async () => { while (running) {
    let r;
    try {
      r = await send("POST", "/scripts", { ...auth, "Content-Type": "application/json" }, wide);
    } catch (e) {
      // Refused and the connection closed before the answer was read: refused all the same.
      if (e.code === "EPIPE" || e.code === "ECONNRESET") { counts.wide++; continue; }
      throw e;
    }
    if (r.status !== 422) throw new Error("wide body: " + r.status + ", not 422");
    counts.wide++;
  } })(),
  ...[["grid20", "/marketplace/items"], ["grid100", "/marketplace/items?items=100"]].map(async ([name, path]) => {
    while (running) {
      const r = await send("GET", path, auth);
      if (r.status !== 200) throw new Error(path + ": " + r.status);
      counts[name]++; bytes[name] = r.bytes;
    }
  }),
];
parentPort.postMessage("started");
Promise.all(loops).then(() => parentPort.postMessage({ counts, bytes }), (e) => { throw e; });
`,
    { eval: true, workerData: { base, token: heavy } },
  );
  const results = new Promise<{
    counts: Record<"wide" | "grid20" | "grid100", number>;
    bytes: Record<"grid20" | "grid100", number>;
  }>((resolve, reject) => {
    heavyUser.on("message", (m) => m !== "started" && resolve(m));
    heavyUser.on("error", reject);
  });
  results.catch(() => {}); // awaited below; a failure must not end the process before that
  await new Promise((r) => heavyUser.once("message", r));
  const during = await sample(other);
  heavyUser.postMessage("stop");
  const { counts, bytes: gridBytes } = await results;
  await heavyUser.terminate();

  const line = (label: string, t: number[]) =>
    console.log(
      `${label}: p50 ${percentile(t, 50).toFixed(1)} ms, p99 ${percentile(t, 99).toFixed(1)} ms, max ${t[t.length - 1]!.toFixed(1)} ms (${t.length} requests)`,
    );
  line("another user's GET /me, idle service", idle);
  line(
    `another user's GET /me while one user sends 12 MB bodies of 10^6 members (${counts.wide} refused) and reads the grid of ${LISTINGS} listings with two 5 MiB pictures (${counts.grid20} pages of 20, ${(gridBytes.grid20 / 1024).toFixed(0)} KiB; ${counts.grid100} of 100, ${(gridBytes.grid100 / 1024).toFixed(0)} KiB)`,
    during,
  );
  const p99 = percentile(during, 99);
  const met = p99 <= GOAL_P99_MS;
  console.log(
    `p99 of another user's GET /me under the heavy cases: ${p99.toFixed(1)} ms (goal: at most ${GOAL_P99_MS} ms) ${met ? "ok" : "OVER"}; load average ${load()}`,
  );
  if (!met) failed = true;
} finally {
  await stop();
}
if (failed) process.exit(1);
