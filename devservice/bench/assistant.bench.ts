// Other users' requests while one user's assistant answer streams without end from a model
// in a process of its own: p50, p99 and the longest GET /ai/usage, beside the machine's load,
// and how much the stream was allowed to hold before the service cut it.
import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import { performance } from "node:perf_hooks";
import { fileURLToPath } from "node:url";
import { benchToken, startBenchService } from "./service.js";

const SAMPLES = 400;
const GOAL_P99_MS = 100;

const standin = spawn(
  process.execPath,
  [fileURLToPath(new URL("../test/model_standin.js", import.meta.url)), "--serve"],
  { stdio: ["ignore", "pipe", "inherit"] },
);
const modelUrl = await new Promise<string>((resolve, reject) => {
  let out = "";
  standin.stdout!.on("data", (d: Buffer) => {
    out += d.toString();
    const m = /listening on (\S+)/.exec(out);
    if (m) resolve(m[1]!);
  });
  standin.on("exit", (code) => reject(new Error(`the stand-in model ended (${code})`)));
});

const percentile = (sorted: number[], p: number) =>
  sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]!;

const { base, stop } = await startBenchService({
  assistant: { url: modelUrl, model: "standin", maxAnswerTokens: 1_000_000 },
});
try {
  const streamer = await benchToken(base, "streamer@example.test");
  const other = { Authorization: `Bearer ${await benchToken(base, "other@example.test")}` };
  const idle: number[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    const t = performance.now();
    await (await fetch(`${base}/ai/usage`, { headers: other })).arrayBuffer();
    idle.push(performance.now() - t);
  }
  idle.sort((a, b) => a - b);
  console.log(
    `GET /ai/usage, idle service: p50 ${percentile(idle, 50).toFixed(1)} ms, p99 ${percentile(idle, 99).toFixed(1)} ms, max ${idle.at(-1)!.toFixed(1)} ms (load ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")})`,
  );
  await fetch(`${modelUrl.replace(/\/v1$/, "")}/__script`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify([{ endless: { piece: "z".repeat(64), everyMs: 1 } }]),
  });
  const exchange = fetch(`${base}/ai/script-chat`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${streamer}` },
    body: JSON.stringify({
      messages: [{ role: "user", content: "go on" }],
      script_meta: { script_id: "00000000-0000-4000-8000-000000000001", script_name: "Bench" },
      api_type_definitions: "",
      current_body: "",
      document_version: 1,
    }),
  }).then(async (res) => (await res.text()).length);
  let streaming = true;
  void exchange.finally(() => (streaming = false));
  const times: number[] = [];
  while (streaming && times.length < SAMPLES) {
    const t = performance.now();
    const res = await fetch(`${base}/ai/usage`, { headers: other });
    await res.arrayBuffer();
    if (res.status !== 200) throw new Error(`GET /ai/usage: ${res.status}`);
    times.push(performance.now() - t);
  }
  const got = await exchange;
  times.sort((a, b) => a - b);
  const p99 = percentile(times, 99);
  console.log(
    `GET /ai/usage of another user while an endless answer streams: p50 ${percentile(times, 50).toFixed(1)} ms, p99 ${p99.toFixed(1)} ms, max ${times.at(-1)!.toFixed(1)} ms (${times.length} requests; load ${loadavg()
      .map((l) => l.toFixed(2))
      .join(" ")})`,
  );
  console.log(`the endless answer reached the page as ${got} characters before it was cut`);
  console.log(
    `p99 of another user's request while one answer streams: ${p99.toFixed(1)} ms (goal: at most ${GOAL_P99_MS} ms) ${p99 <= GOAL_P99_MS ? "ok" : "OVER"}`,
  );
} finally {
  await stop();
  standin.kill();
}
