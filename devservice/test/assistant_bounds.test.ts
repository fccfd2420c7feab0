// The bounds of one assistant answer: a cut stream is no answer, the budget holds while turns
// run at once and when the user stops, an answer is held to its size and its deadlines, and
// other users are answered while one answer streams.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { exchange, request, startRig, type AssistantRig } from "./assistant_helpers.js";
import { caller, json, signIn, startService } from "./helpers.js";

let rig: AssistantRig;
before(async () => {
  rig = await startRig({ hourlyTokenLimit: 1_000_000 });
});
after(() => rig.stop());

const ask = (text: string) => request([{ role: "user", content: text }]);

/** The failure an exchange ended with: a plain answer before the stream opened, else its last event. */
function failure(got: Awaited<ReturnType<typeof exchange>>): { status: number; detail: string } {
  if (got.status !== 200)
    return { status: got.status, detail: JSON.parse(got.text).errors[0].detail };
  const last = got.events.at(-1)!;
  assert.equal(last.event, "error", `ended with ${last.event}`);
  return last.data;
}

/** A service of its own on the shared stand-in, with one signed-in user. */
async function serviceWith(config: Record<string, unknown>, email: string) {
  const svc = await startService(true, {
    now: () => rig.clock.now,
    assistant: { url: rig.model.url, model: "m", ...config },
  });
  const token = await signIn(svc.base, email);
  return { svc, token, call: caller(svc.base, token) };
}

/** Opens an exchange and hands back its reader, to stop it or read it while it streams. */
async function openExchange(base: string, token: string, body: unknown) {
  const abort = new AbortController();
  const res = await fetch(`${base}/ai/script-chat`, {
    method: "POST",
    headers: { ...json, Authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
    signal: abort.signal,
  });
  const reader = res.body!.getReader();
  const decoder = new TextDecoder();
  let text = "";
  return {
    status: res.status,
    /** Reads until the stream holds `what`. */
    async readUntil(what: string) {
      while (!text.includes(what)) {
        const { value, done } = await reader.read();
        if (done) throw new Error(`the stream ended without ${what}: ${text.slice(-300)}`);
        text += decoder.decode(value, { stream: true });
      }
      return text;
    },
    async rest() {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return text;
        text += decoder.decode(value, { stream: true });
      }
    },
    stop: () => abort.abort(),
  };
}

test("a stream that ends without [DONE] or a finish reason is reported as cut", async () => {
  const cases = [
    { name: "half a sentence", reply: { text: "The loop never", cut: true } },
    {
      name: "a tool call with cut arguments",
      reply: {
        toolCalls: [{ id: "c1", name: "run_script", arguments: '{"confirm": tr' }],
        cut: true,
      },
    },
  ];
  for (const c of cases) {
    rig.model.script(c.reply);
    const got = await exchange(rig.svc.base, rig.token, ask("go"));
    assert.match(failure(got).detail, /cut off before the model finished/, c.name);
    assert.ok(!got.events.some((e) => e.event === "done"), c.name);
  }
});

test("max_tokens is sent, bounded by the configured answer size and by what the hour has left", async () => {
  const { svc, token } = await serviceWith(
    { maxAnswerTokens: 2_000, hourlyTokenLimit: 1_000_000 },
    "maxtokens@example.test",
  );
  try {
    rig.model.script({ text: "ok" });
    await exchange(svc.base, token, ask("a"));
    assert.equal(rig.model.requests.at(-1)!.max_tokens, 2_000);
  } finally {
    await svc.stop();
  }
  const small = await serviceWith({ hourlyTokenLimit: 1_200 }, "small@example.test");
  try {
    rig.model.script({ text: "ok" });
    await exchange(small.svc.base, small.token, ask("a"));
    const sent = rig.model.requests.at(-1)!;
    const promptChars = sent.messages.reduce(
      (n: number, m: unknown) => n + JSON.stringify(m).length,
      0,
    );
    assert.ok(
      sent.max_tokens <= Math.max(64, 1_200 - Math.ceil(promptChars / 4)),
      `max_tokens ${sent.max_tokens} is within what is left`,
    );
  } finally {
    await small.svc.stop();
  }
});

test("an answer past its bound is cut while it is read and counts only what came", async () => {
  const { svc, token, call } = await serviceWith(
    { maxAnswerTokens: 1_000, hourlyTokenLimit: 100_000 },
    "big@example.test",
  );
  try {
    rig.model.script({ text: "x".repeat(1024 * 1024), chunkChars: 4096 });
    const got = await exchange(svc.base, token, ask("write a lot"));
    assert.match(failure(got).detail, /ran past its bound of 1000 tokens/);
    const used = (await call("GET", "/ai/usage")).body.used;
    // The prompt and at most twice the bound (and a chunk) of answer: not the 262,000 of a MB.
    assert.ok(used > 0 && used < 3_000 + 2_000, `counted ${used}`);
  } finally {
    await svc.stop();
  }
});

test("turns sent at once share one budget: the first holds it, the others are refused", async () => {
  const { svc, token, call } = await serviceWith({ hourlyTokenLimit: 1_000 }, "once@example.test");
  try {
    const gate = "at-once";
    // One reply: the refused turns never reach the model.
    rig.model.script({
      text: "fine",
      gate,
      usage: { prompt_tokens: 50, completion_tokens: 10, total_tokens: 60 },
    });
    const asked = rig.model.requests.length;
    const first = rig.model.nextRequest();
    const turns = Array.from({ length: 10 }, (_, i) => exchange(svc.base, token, ask(`t${i}`)));
    await first;
    // The nine others are answered while the first is still held by the model.
    const answered = await Promise.all(turns.slice(1).map((t) => t.catch(() => null)));
    rig.model.release(gate);
    const statuses = [(await turns[0]!).status, ...answered.map((r) => r?.status)];
    assert.deepEqual(statuses.sort(), [200, ...Array(9).fill(429)]);
    assert.equal(rig.model.requests.length, asked + 1, "the model was asked once");
    assert.equal((await call("GET", "/ai/usage")).body.used, 60);
  } finally {
    rig.model.release("at-once");
    await svc.stop();
  }
});

test("a stopped exchange counts what was sent and what streamed before the stop", async () => {
  const { svc, token, call } = await serviceWith(
    { hourlyTokenLimit: 1_000_000 },
    "stopper@example.test",
  );
  try {
    rig.model.script({ endless: { piece: "thinking… ", everyMs: 5 } });
    const n = rig.model.requests.length;
    const open = await openExchange(svc.base, token, ask("think"));
    await open.readUntil("thinking");
    open.stop();
    await rig.model.closed(n);
    let used = 0;
    // The count lands as the service sees the caller go; read until it shows.
    for (let i = 0; i < 200 && used === 0; i++) used = (await call("GET", "/ai/usage")).body.used;
    assert.ok(used > 0, "the stopped exchange was counted");
  } finally {
    await svc.stop();
  }
});

test("deadlines: between two chunks and for the whole answer, each with its message", async () => {
  const cases = [
    {
      name: "silent after opening",
      config: { chunkTimeoutMs: 150 },
      reply: { reasoning: "let me see", text: "Hello there", stallAfter: 2 },
      detail: /sent nothing for 0\.2 s; the answer was given up/,
    },
    {
      name: "talks slowly without end",
      config: { chunkTimeoutMs: 60_000, answerTimeoutMs: 300 },
      reply: { endless: { piece: ".", everyMs: 10 } },
      detail: /took longer than 0\.3 s to answer/,
    },
  ];
  for (const c of cases) {
    const { svc, token } = await serviceWith(
      c.config,
      `late${c.config.chunkTimeoutMs}@example.test`,
    );
    try {
      const n = rig.model.requests.length;
      rig.model.script(c.reply);
      const got = failure(await exchange(svc.base, token, ask("hi")));
      assert.equal(got.status, 504, c.name);
      assert.match(got.detail, c.detail, c.name);
      await rig.model.closed(n); // the model is let go, not left streaming
    } finally {
      await svc.stop();
    }
  }
});

test("an endless stream is bounded, and other users are answered while it streams", async () => {
  const { svc, token } = await serviceWith(
    { hourlyTokenLimit: 10_000_000, maxAnswerTokens: 1_000_000 },
    "endless@example.test",
  );
  try {
    const other = caller(svc.base, await signIn(svc.base, "bystander@example.test"));
    const n = rig.model.requests.length;
    rig.model.script({ endless: { piece: "z".repeat(512), everyMs: 0 } });
    const open = await openExchange(svc.base, token, ask("go on"));
    await open.readUntil("thinking");
    let streaming = true;
    void rig.model.closed(n).then(() => (streaming = false));
    const waits: number[] = [];
    for (let i = 0; i < 10; i++) {
      const t0 = performance.now();
      assert.equal((await other("GET", "/ai/usage")).status, 200);
      waits.push(performance.now() - t0);
    }
    assert.ok(streaming, "the others were answered while the answer still streamed");
    console.log(
      `# other users' requests while streaming: ${waits.map((w) => w.toFixed(0)).join(" ")} ms`,
    );
    const text = await open.rest();
    assert.match(text, /event: error\ndata: .*ran past its bound/);
    // What one answer may hold is bounded: half a MiB of thought, not all that was sent.
    assert.ok(text.length < 3 * 1024 * 1024, `the page got ${text.length} characters`);
  } finally {
    await svc.stop();
  }
});
