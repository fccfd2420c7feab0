import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { toModelMessages } from "../src/assistant.js";
import { readAssistantConfig } from "../src/assistant_model.js";
import { TOOL_NAMES } from "../src/assistant_tools.js";
import { exchange, request, startRig, type AssistantRig } from "./assistant_helpers.js";
import { caller, signIn, startService } from "./helpers.js";

let rig: AssistantRig;
before(async () => {
  rig = await startRig({ hourlyTokenLimit: 1000, contextWindow: 1000 });
});
after(() => rig.stop());

const ask = (text: string) => request([{ role: "user", content: text }]);

test("a text answer streams its thought and ends with done: one JSON line per data", async () => {
  rig.model.script({
    reasoning: "The user greets; answer briefly.",
    text: "Hello — **ready**.",
    usage: { prompt_tokens: 120, completion_tokens: 30, total_tokens: 150 },
  });
  const got = await exchange(rig.svc.base, rig.token, ask("Hi"));
  assert.equal(got.status, 200);
  assert.match(got.type, /^text\/event-stream/);
  assert.doesNotMatch(got.text, /\r/);
  const names = got.events.map((e) => e.event);
  assert.ok(names.includes("thinking"));
  assert.equal(names.at(-1), "done");
  assert.equal(
    got.events
      .filter((e) => e.event === "thinking")
      .map((e) => e.data.delta)
      .join(""),
    "The user greets; answer briefly.",
  );

  const done = got.events.at(-1)!.data;
  assert.equal(done.kind, "message");
  assert.deepEqual(done.tool_calls, []);
  const [thought, text] = done.assistant_message.content;
  assert.equal(thought.provider_metadata.google.is_thought, true);
  assert.equal(typeof thought.provider_metadata.google.thinking_duration_ms, "number");
  assert.deepEqual(text, { type: "text", text: "Hello — **ready**." });
  assert.equal(done.context_input_tokens, 120);
  assert.equal(done.model_context_window, 1000);
  assert.equal(done.needs_condensation, false);

  // What the model was asked: the configured model, streamed, every tool, the script API in the prompt.
  const sent = rig.model.requests.at(-1)!;
  assert.equal(sent.model, "standin-7b");
  assert.equal(sent.stream, true);
  assert.deepEqual(sent.tools.map((t: any) => t.function.name).sort(), [...TOOL_NAMES].sort());
  for (const t of sent.tools) assert.equal(t.function.parameters.type, "object", t.function.name);
  assert.equal(sent.messages[0].role, "system");
  assert.match(sent.messages[0].content, /declare namespace Console/);
  assert.deepEqual(sent.messages.slice(1), [{ role: "user", content: "Hi" }]);
  assert.equal(rig.model.headers.at(-1)!.authorization, "Bearer sk-test-secret");
});

test("a tool chain over two rounds: ids paired both ways and the results sent back", async () => {
  const history: any[] = [{ role: "user", content: "Log 2 instead of 1" }];
  rig.model.script(
    {
      toolCalls: [{ id: "call_read", name: "get_full_script", arguments: {} }],
      usage: { prompt_tokens: 100, completion_tokens: 10 },
    },
    // This model gives its calls no ids: the service makes one, the same in block and call.
    {
      toolCalls: [
        {
          name: "apply_script_edit",
          arguments: { old_text: "Console.Log(1)", new_text: "Console.Log(2)" },
        },
      ],
    },
    { text: "Done: it logs 2 now.", usage: { prompt_tokens: 200, completion_tokens: 10 } },
  );
  const results = ["   1| Console.Log(1)\n\ndocument_version: 3", "Applied edit (match 1/1)."];
  let done: any;
  for (let round = 0; round < 3; round++) {
    const got = await exchange(rig.svc.base, rig.token, request(history));
    assert.equal(got.status, 200, got.text);
    assert.ok(
      got.events.some((e) => e.event === "status" && typeof e.data.message === "string") ||
        round === 2,
    );
    done = got.events.at(-1)!.data;
    if (round === 2) break;
    assert.equal(done.kind, "tool_use");
    assert.equal(done.tool_calls.length, 1);
    const call = done.tool_calls[0];
    const block = done.assistant_message.content.find((b: any) => b.type === "tool_use");
    assert.deepEqual(block, { type: "tool_use", id: call.id, name: call.name, input: call.input });
    assert.ok(call.id.length > 0);
    if (round === 0) assert.equal(call.id, "call_read");
    else assert.deepEqual(call.input, { old_text: "Console.Log(1)", new_text: "Console.Log(2)" });
    history.push(done.assistant_message, {
      role: "user",
      content: [{ type: "tool_result", tool_use_id: call.id, content: results[round] }],
    });
  }
  assert.equal(done.kind, "message");
  const last = rig.model.requests.at(-1)!.messages.slice(1);
  const secondId = history[3].content.find((b: any) => b.type === "tool_use").id;
  assert.deepEqual(last, [
    { role: "user", content: "Log 2 instead of 1" },
    {
      role: "assistant",
      content: null,
      tool_calls: [
        {
          id: "call_read",
          type: "function",
          function: { name: "get_full_script", arguments: "{}" },
        },
      ],
    },
    { role: "tool", tool_call_id: "call_read", content: results[0] },
    {
      role: "assistant",
      content: null,
      tool_calls: [
        {
          id: secondId,
          type: "function",
          function: {
            name: "apply_script_edit",
            arguments: JSON.stringify({ old_text: "Console.Log(1)", new_text: "Console.Log(2)" }),
          },
        },
      ],
    },
    { role: "tool", tool_call_id: secondId, content: results[1] },
  ]);
});

test("the conversation sent to the model: condensed out, summary in the prompt, a stopped call answered", () => {
  const { conversation, summaries } = toModelMessages([
    { role: "user", content: "old question", condensed: true, is_summary: false },
    {
      role: "assistant",
      content: "Earlier: the user asked X.",
      condensed: false,
      is_summary: true,
    },
    { role: "user", content: "go", condensed: false, is_summary: false },
    {
      role: "assistant",
      content: [{ type: "tool_use", id: "c1", name: "run_script", input: {} }],
      condensed: false,
      is_summary: false,
    },
    { role: "user", content: "never mind", condensed: false, is_summary: false },
  ]);
  assert.deepEqual(summaries, ["Earlier: the user asked X."]);
  assert.deepEqual(conversation, [
    { role: "user", content: "go" },
    {
      role: "assistant",
      content: null,
      tool_calls: [
        { id: "c1", type: "function", function: { name: "run_script", arguments: "{}" } },
      ],
    },
    { role: "tool", tool_call_id: "c1", content: "(no result: the user stopped this turn)" },
    { role: "user", content: "never mind" },
  ]);
});

test("usage per user and hour: counted, 429 with the usage at the limit, free again an hour later", async () => {
  const svc = await startService(true, {
    now: () => rig.clock.now,
    assistant: { url: rig.model.url, model: "m", hourlyTokenLimit: 500 },
  });
  try {
    const token = await signIn(svc.base, "budget@example.test");
    const other = caller(svc.base, await signIn(svc.base, "other@example.test"));
    const call = caller(svc.base, token);
    const start = rig.clock.now;
    assert.deepEqual((await call("GET", "/ai/usage")).body, {
      used: 0,
      limit: 500,
      remaining: 500,
      reset_at: Math.ceil(start / 1000),
    });

    rig.model.script({
      text: "one",
      usage: { prompt_tokens: 300, completion_tokens: 100, total_tokens: 400 },
    });
    assert.equal((await exchange(svc.base, token, ask("a"))).events.at(-1)!.data.usage.used, 400);
    rig.clock.now += 10 * 60_000;
    rig.model.script({
      text: "two",
      usage: { prompt_tokens: 100, completion_tokens: 50, total_tokens: 150 },
    });
    const second = await exchange(svc.base, token, ask("b"));
    assert.deepEqual(second.events.at(-1)!.data.usage, {
      used: 550,
      limit: 500,
      remaining: 0,
      reset_at: Math.ceil((start + 3_600_000) / 1000),
    });

    const asked = rig.model.requests.length;
    const refused = await exchange(svc.base, token, ask("c"));
    assert.equal(refused.status, 429);
    const body = JSON.parse(refused.text);
    assert.match(body.errors[0].detail, /resets in 50 min/);
    assert.equal(body.usage.remaining, 0);
    assert.equal(rig.model.requests.length, asked, "the model is not asked past the limit");
    assert.equal(
      (await other("GET", "/ai/usage")).body.used,
      0,
      "another user's budget is their own",
    );

    rig.clock.now = start + 3_600_000 + 1;
    assert.deepEqual((await call("GET", "/ai/usage")).body.used, 150);
  } finally {
    await svc.stop();
  }
});

test("model failures: before the stream a 502 answer, inside it an error event", async () => {
  const cases = [
    {
      name: "model answers 500",
      reply: { status: 500, errorMessage: "out of memory" },
      status: 502,
      detail: /answered 500: out of memory/,
    },
    {
      name: "stream dropped after its thought",
      reply: { reasoning: "thinking hard about it", text: "never seen", dropAfter: 3 },
      status: 200,
      detail: /stopped answering|empty answer/,
    },
  ];
  for (const c of cases) {
    rig.model.script(c.reply);
    const got = await exchange(rig.svc.base, rig.token, ask("x"));
    assert.equal(got.status, c.status, c.name);
    if (c.status === 200) {
      const error = got.events.at(-1)!;
      assert.equal(error.event, "error", c.name);
      assert.equal(error.data.status, 502);
      assert.match(error.data.detail, c.detail);
    } else assert.match(JSON.parse(got.text).errors[0].detail, c.detail, c.name);
  }
});

test("refusals: no model is 503 with how to set one; bad messages 422; no token 401", async () => {
  const svc = await startService(true);
  try {
    const token = await signIn(svc.base, "one@example.test");
    const none = await exchange(svc.base, token, ask("hi"));
    assert.equal(none.status, 503);
    const detail = JSON.parse(none.text).errors[0].detail;
    assert.match(detail, /QV_ASSISTANT_URL/);
    assert.match(detail, /QV_ASSISTANT_MODEL/);
    assert.ok(detail.includes(join(svc.dir, "assistant.json")), detail);
    assert.equal(
      (await caller(svc.base, token)("GET", "/ai/usage")).status,
      200,
      "usage answers without a model",
    );
  } finally {
    await svc.stop();
  }
  for (const [body, status] of [
    [{ messages: [] }, 422],
    [{ messages: [{ role: "system", content: "x" }] }, 422],
    [{ messages: [{ role: "user", content: [{ type: "image" }] }] }, 422],
  ] as const)
    assert.equal(
      (await exchange(rig.svc.base, rig.token, body)).status,
      status,
      JSON.stringify(body),
    );
  assert.equal((await exchange(rig.svc.base, "nope", ask("x"))).status, 401);
});

test("the model's settings: environment over assistant.json, and the key never in a message or the log", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qv-assistant-config-"));
  try {
    assert.equal(readAssistantConfig(dir, {}), null);
    writeFileSync(
      join(dir, "assistant.json"),
      JSON.stringify({
        url: "http://127.0.0.1:9/v1",
        model: "file-model",
        key: "sk-from-file",
        context_window: 8192,
      }),
    );
    assert.deepEqual(readAssistantConfig(dir, { QV_ASSISTANT_MODEL: "env-model" }), {
      url: "http://127.0.0.1:9/v1",
      model: "env-model",
      key: "sk-from-file",
      hourlyTokenLimit: undefined,
      contextWindow: 8192,
      maxAnswerTokens: undefined,
    });
    assert.throws(
      () =>
        readAssistantConfig(dir, {
          QV_ASSISTANT_URL: "file:///etc/passwd",
          QV_ASSISTANT_MODEL: "m",
        }),
      /http or https/,
    );
    writeFileSync(join(dir, "assistant.json"), '{"key": "sk-leaky-secret", oops');
    assert.throws(
      () => readAssistantConfig(dir, {}),
      (e: Error) => !e.message.includes("sk-leaky") && /not a valid JSON object/.test(e.message),
    );

    // The service's start-up lines name the model, not its key.
    rmSync(join(dir, "assistant.json"));
    const main = fileURLToPath(new URL("../src/main.js", import.meta.url));
    const child = spawn(process.execPath, [main, "--port", "0", "--db", join(dir, "db.sqlite")], {
      env: {
        ...process.env,
        QV_ASSISTANT_URL: "http://user:pw@127.0.0.1:9/v1",
        QV_ASSISTANT_MODEL: "m1",
        QV_ASSISTANT_KEY: "sk-very-secret",
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    await new Promise<void>((resolve, reject) => {
      child.stdout.on("data", (c) => {
        out += String(c);
        if (/assistant model/.test(out)) resolve();
      });
      child.on("exit", () => reject(new Error(`exited early: ${out}`)));
    });
    child.kill("SIGTERM");
    assert.match(out, /assistant model m1 at http:\/\/127\.0\.0\.1:9\/v1 \(with a key\)/);
    assert.doesNotMatch(out, /sk-very-secret|pw@/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
