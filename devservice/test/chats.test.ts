import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startRig, type AssistantRig } from "./assistant_helpers.js";
import { caller, signIn } from "./helpers.js";

let rig: AssistantRig;
let chatsOf: string;
before(async () => {
  rig = await startRig();
  const script = await rig.call("POST", "/scripts", { name: "S", body: "Console.Log(1)" });
  chatsOf = `/chats/scripts/${script.body.id}/chats`;
});
after(() => rig.stop());

const newChat = async (title: string | null = "t") =>
  (await rig.call("POST", chatsOf, { title })).body.chat_session;
const texts = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) => ({
    role: i % 2 ? "assistant" : "user",
    content: `m${from + i}`,
    turn_id: `turn-${from + i}`,
  }));

test("sessions: newest first, titles kept, another user's script and chat are not found", async () => {
  const a = await newChat("First");
  rig.clock.now += 1000;
  const b = await newChat(null);
  assert.equal(b.title, null);
  assert.match(b.created_at, /^\d{4}-\d\d-\d\dT/);
  const list = (await rig.call("GET", chatsOf)).body.chat_sessions;
  assert.deepEqual(
    list.slice(0, 2).map((s: any) => s.id),
    [b.id, a.id],
  );

  const stranger = caller(rig.svc.base, await signIn(rig.svc.base, "stranger@example.test"));
  for (const [method, path] of [
    ["GET", chatsOf],
    ["POST", chatsOf],
    ["GET", `${chatsOf}/${a.id}`],
    ["DELETE", `${chatsOf}/${a.id}`],
  ] as const)
    assert.equal(
      (await stranger(method, path, method === "POST" ? { title: "x" } : undefined)).status,
      404,
      `${method} ${path}`,
    );
  assert.equal(
    (await rig.call("GET", `${chatsOf}/00000000-0000-4000-8000-000000000009`)).status,
    404,
  );
  assert.equal((await rig.call("POST", chatsOf, { title: 5 })).status, 422);
});

test("messages: 100-message pages from the newest end with before, content and snapshot kept", async () => {
  const chat = await newChat();
  const path = `${chatsOf}/${chat.id}`;
  const blocks = [
    { type: "tool_use", id: "c1", name: "get_full_script", input: { a: [1, { b: "ü" }] } },
  ];
  assert.equal(
    (
      await rig.call("POST", `${path}/messages`, {
        messages: [
          { role: "user", content: "first", script_snapshot: "body v1" },
          { role: "assistant", content: blocks },
        ],
      })
    ).status,
    201,
  );
  for (const [n, from] of [
    [148, 2],
    [100, 150],
  ] as const)
    assert.equal(
      (await rig.call("POST", `${path}/messages`, { messages: texts(n, from) })).status,
      201,
    );

  const newest = (await rig.call("GET", `${path}?limit=100`)).body;
  assert.equal(newest.chat_messages.length, 100);
  assert.equal(newest.has_more, true);
  assert.deepEqual(
    [newest.chat_messages[0].content, newest.chat_messages[99].content],
    ["m150", "m249"],
    "oldest first within the page",
  );
  const middle = (await rig.call("GET", `${path}?limit=100&before=${newest.chat_messages[0].id}`))
    .body;
  assert.deepEqual(
    [middle.chat_messages[0].content, middle.chat_messages[99].content, middle.has_more],
    ["m50", "m149", true],
  );
  const oldest = (await rig.call("GET", `${path}?before=${middle.chat_messages[0].id}`)).body;
  assert.equal(oldest.chat_messages.length, 50);
  assert.equal(oldest.has_more, false);
  const [first, second] = oldest.chat_messages;
  assert.deepEqual(
    [first.content, first.script_snapshot, first.condensed, first.is_summary],
    ["first", "body v1", false, false],
  );
  assert.deepEqual(second.content, blocks);

  for (const query of [
    "?limit=101",
    "?limit=0",
    "?limit=x",
    "?before=00000000-0000-4000-8000-000000000009",
  ])
    assert.ok([404, 422].includes((await rig.call("GET", `${path}${query}`)).status), query);
  for (const bad of [
    { messages: [] },
    { messages: [{ role: "tool", content: "x" }] },
    { messages: [{ role: "user", content: 3 }] },
    { messages: [{ role: "user", content: "x", turn_id: 1 }] },
  ])
    assert.equal(
      (await rig.call("POST", `${path}/messages`, bad)).status,
      422,
      JSON.stringify(bad),
    );
});

test("delete-from drops that message and every later one; delete drops the chat", async () => {
  const chat = await newChat();
  const path = `${chatsOf}/${chat.id}`;
  await rig.call("POST", `${path}/messages`, { messages: texts(6) });
  const all = (await rig.call("GET", path)).body.chat_messages;
  assert.equal((await rig.call("DELETE", `${path}/messages/from/${all[3].id}`)).status, 204);
  assert.deepEqual(
    (await rig.call("GET", path)).body.chat_messages.map((m: any) => m.content),
    ["m0", "m1", "m2"],
  );
  assert.equal(
    (await rig.call("DELETE", `${path}/messages/from/${all[4].id}`)).status,
    404,
    "already gone",
  );

  assert.equal((await rig.call("DELETE", path)).status, 204);
  assert.equal((await rig.call("GET", path)).status, 404);
  assert.ok(
    !(await rig.call("GET", chatsOf)).body.chat_sessions.some((s: any) => s.id === chat.id),
  );
});

test("condense: the model summarises the older part; it is marked condensed and the summary kept", async () => {
  const chat = await newChat();
  const path = `${chatsOf}/${chat.id}`;
  const messages = [
    { role: "user", content: "make it click twice" },
    {
      role: "assistant",
      content: [{ type: "tool_use", id: "c1", name: "get_full_script", input: {} }],
    },
    {
      role: "user",
      content: [{ type: "tool_result", tool_use_id: "c1", content: "   1| Mouse.Click()" }],
    },
    { role: "assistant", content: "Done, it clicks twice." },
    { role: "user", content: "now log it" },
    { role: "assistant", content: "Added a log line." },
    { role: "user", content: "thanks" },
    { role: "assistant", content: "You're welcome." },
  ];
  await rig.call("POST", `${path}/messages`, { messages });
  rig.model.script({
    text: "The user had the script click twice, then log it.",
    usage: { prompt_tokens: 50, completion_tokens: 12 },
  });
  const got = await rig.call("POST", `${path}/condense`);
  assert.equal(got.status, 200, got.text);
  // The cut falls at a real user message and keeps the newest four in full.
  assert.equal(got.body.condensed_count, 4);
  assert.deepEqual(
    { role: got.body.summary_message.role, content: got.body.summary_message.content },
    { role: "assistant", content: "The user had the script click twice, then log it." },
  );

  const sent = rig.model.requests.at(-1)!;
  assert.equal(sent.stream, false);
  const transcript = sent.messages[1].content as string;
  assert.match(transcript, /make it click twice/);
  assert.match(transcript, /Mouse\.Click/);
  assert.doesNotMatch(transcript, /now log it/);

  const after = (await rig.call("GET", path)).body.chat_messages;
  assert.deepEqual(
    after.map((m: any) => [m.condensed, m.is_summary]),
    [...Array(4).fill([true, false]), ...Array(4).fill([false, false]), [false, true]],
  );
  // The ids name exactly the messages now condensed, for a panel holding only a page.
  assert.deepEqual(
    got.body.condensed_ids,
    after.slice(0, 4).map((m: any) => m.id),
  );

  rig.model.script({ status: 500, errorMessage: "busy" });
  await rig.call("POST", `${path}/messages`, { messages: texts(6) });
  assert.equal(
    (await rig.call("POST", `${path}/condense`)).status,
    502,
    "a failing model fails the condensation",
  );
});
