// A list of thousands of macros streamed to callers that read it as fast as it comes, while
// another user asks for something small: the small answer must not wait for the lists to end.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { Worker } from "node:worker_threads";
import { KINDS } from "../src/records.js";
import { caller, signIn, startService, type Running } from "./helpers.js";

const MACROS = 3000;
const READERS = 4;

let svc: Running;
let ownerToken: string;
before(async () => {
  svc = await startService();
  ownerToken = await signIn(svc.base, "many@example.test");
  const owner = (await caller(svc.base, ownerToken)("GET", "/me")).body as { id: string };
  const macros = KINDS.find((k) => k.path === "macros")!;
  const content = Array.from({ length: 50 }, (_, i) => ({
    event_type: "Keyboard",
    data: { scan_code: 30 + (i % 10), virtual_key: 65 + (i % 10), flags: 0, delay: 0 },
    delay: 40,
  }));
  await svc.service.store.database.transaction(async (tx) => {
    for (let i = 0; i < MACROS; i++)
      await svc.service.store.create(
        macros,
        owner.id,
        { name: `Macro ${i}`, profile_id: null, content },
        tx,
      );
  });
});
after(() => svc.stop());

// Readers in a thread of their own, each reading the whole list again and again and counting
// the lists it read to the end in shared memory, which this thread reads without its loop.
const READER = `
const { workerData, parentPort } = require("node:worker_threads");
const http = require("node:http");
const { base, token, readers, counts } = workerData;
const finished = new Int32Array(counts);
let stop = false, started = 0;
parentPort.on("message", () => { stop = true; });
const one = (first) => new Promise((resolve) => {
  const req = http.request(base + "/macros", { agent: false, headers: { Authorization: "Bearer " + token } }, (res) => {
    res.once("data", () => { if (first && ++started === readers) parentPort.postMessage("started"); });
    res.on("data", () => {});
    res.on("end", () => { Atomics.add(finished, 0, 1); resolve(); });
    res.on("error", resolve);
  });
  req.on("error", resolve);
  req.end();
});
Promise.all(Array.from({ length: readers }, async () => {
  for (let first = true; !stop; first = false) await one(first);
})).then(() => parentPort.postMessage("stopped"));
`;

test("another user's request is answered while fast readers stream long lists", async () => {
  const counts = new SharedArrayBuffer(4);
  const finished = new Int32Array(counts);
  const readers = new Worker(READER, {
    eval: true,
    workerData: { base: svc.base, token: ownerToken, readers: READERS, counts },
  });
  try {
    await new Promise<void>((resolve, reject) => {
      readers.once("message", () => resolve());
      readers.once("error", reject);
    });
    const other = caller(svc.base, await signIn(svc.base, "other@example.test"));
    for (const [method, path, body] of [
      ["GET", "/me", undefined],
      ["POST", "/macros", { name: "small", content: [] }],
    ] as const) {
      const before = Atomics.load(finished, 0);
      const answer = await other(method, path, body);
      const during = Atomics.load(finished, 0) - before;
      assert.ok(answer.status === 200 || answer.status === 201, `${path}: ${answer.status}`);
      // Each list is tens of megabytes: a small answer that came only after every reader's list
      // had ended waited for them.
      assert.ok(
        during < READERS,
        `${method} ${path} was answered after ${during} whole lists of ${MACROS} macros`,
      );
    }
  } finally {
    const stopped = new Promise((r) => readers.once("message", r));
    readers.postMessage("stop");
    await stopped;
    await readers.terminate();
  }
});
