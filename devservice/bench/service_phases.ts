// Loaded into a service process a benchmark starts (node --import), to say where a request's
// time went: for each request of one method and path, the wait from its connection's accept to
// its request being read, and from there to its answer's end; the event loop's delay; and the
// pauses of the garbage collector. Written as JSON to QV_BENCH_PHASES at exit.
import diagnostics from "node:diagnostics_channel";
import { writeFileSync } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Socket } from "node:net";
import { monitorEventLoopDelay, performance, PerformanceObserver } from "node:perf_hooks";

export interface Phases {
  /** Accept to the request read, per request, ms. */
  read: number[];
  /** The request read to its answer's end, per request, ms. */
  handled: number[];
  loopDelayP99: number;
  loopDelayMax: number;
  gcPauses: number[];
}

const [method, path] = (process.env.QV_BENCH_PHASES_OF ?? "POST /macros").split(" ");
const out = process.env.QV_BENCH_PHASES;
const accepted = new WeakMap<Socket, number>();
const phases: Phases = { read: [], handled: [], loopDelayP99: 0, loopDelayMax: 0, gcPauses: [] };

diagnostics.subscribe("net.server.socket", (m) => {
  accepted.set((m as { socket: Socket }).socket, performance.now());
});
diagnostics.subscribe("http.server.request.start", (m) => {
  const { request, response } = m as { request: IncomingMessage; response: ServerResponse };
  if (request.method !== method || request.url !== path) return;
  const read = performance.now();
  // A kept-alive connection's later requests were not waiting since the accept.
  const at = accepted.get(request.socket);
  accepted.delete(request.socket);
  if (at !== undefined) phases.read.push(read - at);
  response.once("finish", () => phases.handled.push(performance.now() - read));
});
const delay = monitorEventLoopDelay({ resolution: 1 });
delay.enable();
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) phases.gcPauses.push(e.duration);
}).observe({ entryTypes: ["gc"] });

process.on("exit", () => {
  phases.loopDelayP99 = delay.percentile(99) / 1e6;
  phases.loopDelayMax = delay.max / 1e6;
  if (out) writeFileSync(out, JSON.stringify(phases));
});
