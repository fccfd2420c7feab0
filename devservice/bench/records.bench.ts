// 1,000 macro writes, then list reads, over HTTP against a service on a free loopback port.
import { performance } from "node:perf_hooks";
import { benchToken, startBenchService } from "./service.js";

const WRITES = 1000;
const FULL_READS = 100;
const PAGE_READS = 1000;

const { base, stop } = await startBenchService();
try {
  const token = await benchToken(base);
  const headers = { "Content-Type": "application/json", Authorization: `Bearer ${token}` };
  // A recorded macro of typical size: 20 key steps.
  const content = Array.from({ length: 20 }, (_, i) => ({
    event_type: "Keyboard",
    data: {
      scan_code: 30 + (i % 10),
      virtual_key: 65 + (i % 10),
      flags: i % 2 ? 0x80 : 0,
      delay: 0,
    },
    delay: 40,
  }));

  const rate = (label: string, n: number, ms: number) =>
    console.log(
      `${label}: ${n} in ${ms.toFixed(0)} ms = ${((n * 1000) / ms).toFixed(0)}/s (${((ms * 1000) / n).toFixed(0)} µs each)`,
    );

  let t = performance.now();
  for (let i = 0; i < WRITES; i++) {
    const res = await fetch(`${base}/macros`, {
      method: "POST",
      headers,
      body: JSON.stringify({ name: `Macro ${i}`, content }),
    });
    if (res.status !== 201) throw new Error(`write ${i}: ${res.status}`);
    await res.arrayBuffer();
  }
  rate("macro writes (POST /macros)", WRITES, performance.now() - t);

  t = performance.now();
  for (let i = 0; i < FULL_READS; i++) {
    const list = (await (await fetch(`${base}/macros`, { headers })).json()) as unknown[];
    if (list.length !== WRITES) throw new Error(`list read ${i}: ${list.length}`);
  }
  rate(`whole-list reads of ${WRITES} macros (GET /macros)`, FULL_READS, performance.now() - t);

  t = performance.now();
  for (let i = 0; i < PAGE_READS; i++) {
    const page = 1 + (i % 50);
    const list = (await (
      await fetch(`${base}/macros?page=${page}&items=20`, { headers })
    ).json()) as unknown[];
    if (list.length !== 20) throw new Error(`page read ${i}: ${list.length}`);
  }
  rate("page reads of 20 macros (GET /macros?page=N&items=20)", PAGE_READS, performance.now() - t);
} finally {
  await stop();
}
