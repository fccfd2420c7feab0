// The latency of an ordinary request (GET /me) while oversized and deeply nested bodies are
// being refused, against the same request on an idle service: p50, p99 and the longest.
import { request } from "node:http";
import { performance } from "node:perf_hooks";
import { benchToken, startBenchService } from "./service.js";

const SAMPLES = 400;
const MB = 1024 * 1024;
const GOAL_P99_MS = 100;

const { base, stop } = await startBenchService();

/** Sends `body` and resolves with the status once answered; errors after the answer are ignored. */
function send(path: string, headers: Record<string, string>, body: Buffer): Promise<number> {
  return new Promise((resolve, reject) => {
    let status = 0;
    const req = request(
      new URL(path, base),
      { method: "POST", agent: false, headers: { "Content-Type": "application/json", ...headers } },
      (res) => {
        status = res.statusCode!;
        res.resume();
        res.on("end", () => resolve(status));
      },
    );
    req.on("error", (e) => (status ? resolve(status) : reject(e)));
    req.on("socket", (socket) => socket.on("error", () => {})); // reported through req
    req.end(body);
  });
}

const percentile = (sorted: number[], p: number) =>
  sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;

async function sample(headers: Record<string, string>): Promise<number[]> {
  const times: number[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    const t = performance.now();
    const res = await fetch(`${base}/me`, { headers });
    await res.arrayBuffer();
    if (res.status !== 200) throw new Error(`GET /me: ${res.status}`);
    times.push(performance.now() - t);
  }
  return times.sort((a, b) => a - b);
}

const report = (label: string, t: number[]) =>
  console.log(
    `${label}: p50 ${percentile(t, 50).toFixed(1)} ms, p99 ${percentile(t, 99).toFixed(1)} ms, max ${t[t.length - 1]!.toFixed(1)} ms (${t.length} requests)`,
  );

try {
  const token = await benchToken(base);
  const auth = { Authorization: `Bearer ${token}` };

  report("GET /me, idle service", await sample(auth));

  const deep = Buffer.alloc(16 * MB, "[");
  const large = Buffer.from(JSON.stringify({ body: "x".repeat(17 * MB) }));
  const state = Buffer.from(`{"state":${'{"a":'.repeat(100_000)}1${"}".repeat(100_000)}}`);
  const attacks: [string, Record<string, string>, Buffer, number][] = [
    ["/scripts", auth, deep, 422],
    ["/auth/start-login", {}, deep, 413],
    ["/scripts", auth, large, 413],
    ["/scripts", auth, state, 422],
  ];
  let running = true;
  let refused = 0;
  const attackers = attacks.map(async ([path, headers, body, status]) => {
    while (running) {
      const got = await send(path, headers, body);
      if (got !== status) throw new Error(`${path}: ${got}, not ${status}`);
      refused++;
    }
  });
  const during = await sample(auth);
  running = false;
  await Promise.all(attackers);
  report(`GET /me while 16-17 MB bodies are refused (${refused} refused)`, during);
  const p99 = percentile(during, 99);
  console.log(
    `p99 of a concurrent request under refused bodies: ${p99.toFixed(1)} ms (goal: at most ${GOAL_P99_MS} ms) ${p99 <= GOAL_P99_MS ? "ok" : "OVER"}`,
  );
} finally {
  await stop();
}
