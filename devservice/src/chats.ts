// The assistant's chat routes under /chats/scripts/{scriptId}/chats: sessions newest first,
// message pages of up to 100 from the newest end, append, delete, delete-from, and condense
// (the older part of a chat summarised by the model).
import type { IncomingMessage } from "node:http";
import { hourlyLimit, toModelMessages, readMessages, tokensOf, type Mount } from "./assistant.js";
import { complete, howToConfigure, ModelError } from "./assistant_model.js";
import type { UsageStore } from "./assistant_usage.js";
import { ChatStore, type ChatMessage, type NewMessage } from "./chats_store.js";
import { HttpError, readJsonBody, sendJson, sendNoContent, type JsonBounds } from "./http.js";
import { KINDS, UUID_RE } from "./records.js";

export const PAGE_LIMIT = 100;
/** A batch of appended messages: a turn's messages hold whole script snapshots. */
const APPEND_BODY: JsonBounds = { limit: 16 * 1024 * 1024, maxDepth: 64 };
const MAX_APPENDED = 200;
const MAX_TITLE = 200;
/** Messages a condensation keeps in full at the end of the chat. */
const KEEP_RECENT = 4;

const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v);

function readNewMessages(body: Record<string, unknown>): NewMessage[] {
  const list = body.messages;
  if (!Array.isArray(list) || list.length === 0)
    throw new HttpError(422, "messages must be a non-empty list");
  if (list.length > MAX_APPENDED)
    throw new HttpError(422, `at most ${MAX_APPENDED} messages at once`);
  return list.map((m, i) => {
    if (!isObject(m) || (m.role !== "user" && m.role !== "assistant"))
      throw new HttpError(422, `messages[${i}] needs a role of user or assistant`);
    if (typeof m.content !== "string" && !Array.isArray(m.content))
      throw new HttpError(422, `messages[${i}].content must be a text or a list of blocks`);
    for (const f of ["turn_id", "script_snapshot"] as const)
      if (m[f] !== undefined && m[f] !== null && typeof m[f] !== "string")
        throw new HttpError(422, `messages[${i}].${f} must be a text`);
    return {
      role: m.role,
      content: m.content,
      turn_id: (m.turn_id as string | undefined) ?? null,
      script_snapshot: (m.script_snapshot as string | undefined) ?? null,
    };
  });
}

/**
 * Where a condensation cuts: before the last real user message that leaves at least
 * KEEP_RECENT messages after it, so no tool call is parted from its result. Returns how many
 * non-summary messages from the start are condensed (0: nothing worth condensing).
 */
export function condenseCut(messages: ChatMessage[]): number {
  const plain = messages.filter((m) => !m.is_summary);
  const firstOpen = plain.findIndex((m) => !m.condensed);
  if (firstOpen < 0) return 0;
  const isUserText = (m: ChatMessage) =>
    m.role === "user" &&
    (typeof m.content === "string" ||
      (Array.isArray(m.content) &&
        !m.content.every((b) => isObject(b) && b.type === "tool_result")));
  for (let i = plain.length - KEEP_RECENT; i > firstOpen; i--)
    if (plain[i] && isUserText(plain[i]!)) return i;
  // No clean cut leaves recent messages: everything so far goes into the summary.
  return plain.length;
}

const CONDENSE_PROMPT =
  "Summarise the conversation below between a user and the script assistant of Quorvanel (a keyboard and mouse automation application) " +
  "so that the assistant can go on without it. Keep what was asked, what was changed in the script and why, names of functions and " +
  "settings, errors seen and anything still to do. Write plain Markdown, at most 300 words, without a preamble.";

export function mountChats(m: Mount, usage: UsageStore): void {
  const chats = new ChatStore(m.store.database);
  const scripts = KINDS.find((k) => k.path === "scripts")!;
  const base = "/chats/scripts/:script/chats";

  const scriptOf = async (req: IncomingMessage, scriptId: string) => {
    const user = await m.signedIn(req);
    if (!UUID_RE.test(scriptId) || (await m.store.get(scripts, user.id, scriptId)) === null)
      throw new HttpError(404, `No script with id ${JSON.stringify(scriptId)}`);
    return { user, scriptId: scriptId.toLowerCase() };
  };
  const sessionOf = async (req: IncomingMessage, params: string[]) => {
    const { user, scriptId } = await scriptOf(req, params[0]!);
    const seq = UUID_RE.test(params[1]!)
      ? await chats.sessionSeq(user.id, scriptId, params[1]!)
      : null;
    if (seq === null) throw new HttpError(404, `No chat with id ${JSON.stringify(params[1])}`);
    return { user, seq };
  };

  m.route("GET", base, async ({ req, res, params }) => {
    const { user, scriptId } = await scriptOf(req, params[0]!);
    sendJson(res, 200, { chat_sessions: await chats.sessions(user.id, scriptId) });
  });

  m.route("POST", base, async ({ req, res, params }) => {
    const { user, scriptId } = await scriptOf(req, params[0]!);
    const body = (await readJsonBody(req, { limit: 8 * 1024, maxDepth: 4 })).value;
    if (body.title !== undefined && body.title !== null && typeof body.title !== "string")
      throw new HttpError(422, "title must be a text or null");
    const title =
      typeof body.title === "string" && body.title.trim() !== ""
        ? body.title.slice(0, MAX_TITLE)
        : null;
    sendJson(res, 201, { chat_session: await chats.create(user.id, scriptId, title, m.now()) });
  });

  m.route("GET", `${base}/:chat`, async ({ req, res, url, params }) => {
    const { seq } = await sessionOf(req, params);
    const limitText = url.searchParams.get("limit");
    const limit = limitText === null ? PAGE_LIMIT : Number(limitText);
    if (!/^[0-9]{1,4}$/.test(limitText ?? "1") || limit < 1 || limit > PAGE_LIMIT)
      throw new HttpError(422, `limit must be a whole number from 1 to ${PAGE_LIMIT}`);
    const before = url.searchParams.get("before");
    let beforeSeq: number | null = null;
    if (before !== null) {
      beforeSeq = UUID_RE.test(before) ? await chats.messageSeq(seq, before) : null;
      if (beforeSeq === null)
        throw new HttpError(404, `No message with id ${JSON.stringify(before)} in this chat`);
    }
    const page = await chats.page(seq, limit, beforeSeq);
    sendJson(res, 200, { chat_messages: page.messages, has_more: page.has_more });
  });

  m.route("DELETE", `${base}/:chat`, async ({ req, res, params }) => {
    await chats.deleteSession((await sessionOf(req, params)).seq);
    sendNoContent(res);
  });

  m.route("POST", `${base}/:chat/messages`, async ({ req, res, params }) => {
    const { seq } = await sessionOf(req, params);
    const messages = readNewMessages((await readJsonBody(req, APPEND_BODY)).value);
    sendJson(res, 201, { chat_messages: await chats.append(seq, messages, m.now()) });
  });

  m.route("DELETE", `${base}/:chat/messages/from/:message`, async ({ req, res, params }) => {
    const { seq } = await sessionOf(req, params);
    const from = UUID_RE.test(params[2]!) ? await chats.messageSeq(seq, params[2]!) : null;
    if (from === null)
      throw new HttpError(404, `No message with id ${JSON.stringify(params[2])} in this chat`);
    await chats.deleteFrom(seq, from);
    sendNoContent(res);
  });

  m.route("POST", `${base}/:chat/condense`, async ({ req, res, params }) => {
    const { user, seq } = await sessionOf(req, params);
    await readJsonBody(req, { limit: 1024, maxDepth: 2 });
    const config = m.assistant;
    if (config === null) throw new HttpError(503, howToConfigure(m.dataDir));
    const all = await chats.all(seq);
    const count = condenseCut(all);
    if (count === 0) throw new HttpError(409, "Nothing in this chat is left to condense");
    const plain = all.filter((x) => !x.is_summary);
    // The summary covers the earlier summaries too, so one summary holds all that went out.
    const covered = all.filter((x) => x.is_summary || (!x.condensed && plain.indexOf(x) < count));
    const asExchange = readMessages(
      covered.map((x) => ({
        role: x.role,
        content: x.content,
        condensed: false,
        is_summary: false,
      })),
    );
    const transcript = toModelMessages(asExchange)
      .conversation.map((x) => {
        if (x.role === "tool") return `[tool result ${x.tool_call_id}]\n${x.content}`;
        const calls =
          x.role === "assistant" && x.tool_calls
            ? x.tool_calls
                .map((c) => `[calls ${c.function.name} ${c.function.arguments}]`)
                .join("\n")
            : "";
        return `${x.role.toUpperCase()}:\n${x.content ?? ""}${calls ? `\n${calls}` : ""}`;
      })
      .join("\n\n");
    const abort = new AbortController();
    res.on("close", () => res.writableFinished || abort.abort());
    let text: string;
    try {
      const before = await usage.of(user.id, hourlyLimit(config), m.now());
      if (before.remaining <= 0) {
        sendJson(res, 429, {
          errors: [{ detail: "Hourly assistant budget used up" }],
          usage: before,
        });
        return;
      }
      const prompt = [
        { role: "system" as const, content: CONDENSE_PROMPT },
        { role: "user" as const, content: transcript },
      ];
      const answer = await complete(config, prompt, abort.signal);
      await usage.add(
        user.id,
        tokensOf(answer.usage, transcript.length + CONDENSE_PROMPT.length, answer.text.length),
        m.now(),
      );
      text = answer.text;
    } catch (e) {
      if (e instanceof ModelError) throw new HttpError(e.status, e.message);
      throw e;
    }
    const summary = await chats.condense(seq, count, { role: "assistant", content: text }, m.now());
    sendJson(res, 200, {
      summary_message: { id: summary.id, role: summary.role, content: summary.content },
      condensed_count: count,
      // The panel holds only a page of the chat: it marks what went out by id.
      condensed_ids: plain.slice(0, count).map((x) => x.id),
    });
  });
}
