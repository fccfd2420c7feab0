// The script assistant: /ai/script-chat turns the panel's exchange request into a
// chat-completions call with the panel's tools and streams the answer back as events
// (status, thinking, done with the exchange result, error), one JSON line per data; /ai/usage
// tells the hourly budget.
import type { IncomingMessage, ServerResponse } from "node:http";
import { randomUUID } from "node:crypto";
import { ASSISTANT_TOOLS } from "./assistant_tools.js";
import {
  CHARS_PER_TOKEN,
  DEFAULT_ANSWER_TIMEOUT_MS,
  DEFAULT_CHUNK_TIMEOUT_MS,
  DEFAULT_CONTEXT_WINDOW,
  DEFAULT_HOURLY_TOKENS,
  DEFAULT_MAX_ANSWER_TOKENS,
  MAX_ANSWER_CHARS,
  howToConfigure,
  ModelError,
  streamCompletion,
  type AssistantConfig,
  type Completion,
  type ModelMessage,
  type ModelToolCall,
  type ModelUsage,
  type Received,
} from "./assistant_model.js";
import { UsageStore, type Usage } from "./assistant_usage.js";
import { HttpError, readJsonBody, sendJson, type JsonBounds } from "./http.js";
import type { Store, User } from "./store.js";

/** What the assistant and chat routes need of the service. */
export interface Mount {
  route(
    method: string,
    path: string,
    handler: (ctx: {
      req: IncomingMessage;
      res: ServerResponse;
      url: URL;
      params: string[];
    }) => Promise<void> | void,
  ): void;
  signedIn(req: IncomingMessage): Promise<User>;
  store: Store;
  now(): number;
  assistant: AssistantConfig | null;
  /** The service's data folder, named in the how-to of a missing model. */
  dataDir: string;
}

/** An exchange carries the script's API declarations and whole chats: records' bound. */
export const EXCHANGE_BODY: JsonBounds = { limit: 16 * 1024 * 1024, maxDepth: 64 };
/** Above this share of the context window the answer asks the panel to condense. */
const CONDENSE_AT = 0.8;
/** Bounds of what goes into the system prompt from the request. */
const MAX_DECLARATIONS = 200_000;
const MAX_STATE = 16_000;
const MAX_SELECTION = 20_000;

export const hourlyLimit = (config: AssistantConfig | null) =>
  config?.hourlyTokenLimit ?? DEFAULT_HOURLY_TOKENS;
/** The least answer worth asking for, even when the budget has less left. */
const MIN_ANSWER_TOKENS = 64;

/** A content block of the panel's chat messages. */
type Block =
  | { type: "text"; text: string; provider_metadata?: unknown }
  | { type: "tool_use"; id: string; name: string; input: unknown }
  | { type: "tool_result"; tool_use_id: string; content: string };

interface ExchangeMessage {
  role: "user" | "assistant";
  content: string | Block[];
  condensed: boolean;
  is_summary: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v);
const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) + "\n... [truncated]" : s);

function isThought(block: Block): boolean {
  if (block.type !== "text" || !isObject(block.provider_metadata)) return false;
  const g = block.provider_metadata.google;
  return isObject(g) && (g.is_thought === true || g.thought_signature !== undefined);
}

/** Checks the shape of the request's messages: roles, and content a text or a list of blocks. */
export function readMessages(value: unknown): ExchangeMessage[] {
  if (!Array.isArray(value) || value.length === 0)
    throw new HttpError(422, "messages must be a non-empty list");
  return value.map((m, i) => {
    if (!isObject(m) || (m.role !== "user" && m.role !== "assistant"))
      throw new HttpError(422, `messages[${i}] needs a role of user or assistant`);
    const content = m.content;
    if (typeof content !== "string") {
      if (!Array.isArray(content))
        throw new HttpError(422, `messages[${i}].content must be a text or a list of blocks`);
      content.forEach((b, j) => {
        const ok =
          isObject(b) &&
          ((b.type === "text" && typeof b.text === "string") ||
            (b.type === "tool_use" && typeof b.id === "string" && typeof b.name === "string") ||
            (b.type === "tool_result" && typeof b.tool_use_id === "string"));
        if (!ok)
          throw new HttpError(
            422,
            `messages[${i}].content[${j}] is not a text, tool_use or tool_result block`,
          );
      });
    }
    return {
      role: m.role,
      content: content as string | Block[],
      condensed: m.condensed === true,
      is_summary: m.is_summary === true,
    };
  });
}

const resultText = (c: unknown) => (typeof c === "string" ? c : JSON.stringify(c ?? ""));

/**
 * The conversation as chat-completions messages. Condensed messages stay out (their summary
 * stands in for them); tool results become tool messages answering their call's id, and a
 * call left without a result (a stopped turn) gets one, since the model's API refuses
 * unanswered calls.
 */
export function toModelMessages(messages: ExchangeMessage[]): {
  conversation: ModelMessage[];
  summaries: string[];
} {
  const conversation: ModelMessage[] = [];
  const summaries: string[] = [];
  let open: string[] = []; // call ids of the last assistant message not yet answered
  const closeOpen = () => {
    for (const id of open)
      conversation.push({
        role: "tool",
        tool_call_id: id,
        content: "(no result: the user stopped this turn)",
      });
    open = [];
  };
  for (const m of messages) {
    if (m.is_summary) {
      summaries.push(
        typeof m.content === "string"
          ? m.content
          : m.content.map((b) => (b.type === "text" ? b.text : "")).join(""),
      );
      continue;
    }
    if (m.condensed) continue;
    const blocks: Block[] =
      typeof m.content === "string" ? [{ type: "text", text: m.content }] : m.content;
    if (m.role === "assistant") {
      closeOpen();
      const text = blocks
        .filter((b): b is Extract<Block, { type: "text" }> => b.type === "text" && !isThought(b))
        .map((b) => b.text)
        .join("");
      const calls: ModelToolCall[] = blocks
        .filter((b): b is Extract<Block, { type: "tool_use" }> => b.type === "tool_use")
        .map((b) => ({
          id: b.id,
          type: "function",
          function: { name: b.name, arguments: JSON.stringify(b.input ?? {}) },
        }));
      if (text === "" && calls.length === 0) continue;
      conversation.push(
        calls.length
          ? { role: "assistant", content: text || null, tool_calls: calls }
          : { role: "assistant", content: text },
      );
      open = calls.map((c) => c.id);
      continue;
    }
    const texts: string[] = [];
    for (const b of blocks) {
      if (b.type === "tool_result") {
        const at = open.indexOf(b.tool_use_id);
        if (at >= 0) {
          open.splice(at, 1);
          conversation.push({
            role: "tool",
            tool_call_id: b.tool_use_id,
            content: resultText(b.content),
          });
        } else
          texts.push(
            `(Result of an earlier tool call ${b.tool_use_id}:)\n${resultText(b.content)}`,
          );
      } else if (b.type === "text" && b.text.trim() !== "") texts.push(b.text);
    }
    if (texts.length) {
      closeOpen();
      conversation.push({ role: "user", content: texts.join("\n\n") });
    }
  }
  closeOpen();
  return { conversation, summaries };
}

/** The system prompt: what the assistant is for, the script API, and where the user is. */
export function systemPrompt(body: Record<string, unknown>, summaries: string[]): string {
  const meta = isObject(body.script_meta) ? body.script_meta : {};
  const parts = [
    "You are the script assistant of Quorvanel, a keyboard and mouse automation application. " +
      "Its scripts are JavaScript run by the application against the script API declared below. " +
      "Help the user read, fix, run and change the open script. Use the tools: call get_full_script " +
      "before editing, make small exact edits with apply_script_edit or the structural tools, and read " +
      "the console logs to see what a run did. Answer in Markdown; keep answers short.",
  ];
  const name =
    typeof meta.script_name === "string" && meta.script_name.trim()
      ? meta.script_name.trim()
      : "(untitled)";
  parts.push(`Open script: ${JSON.stringify(name)}.`);
  if (typeof body.document_version === "number")
    parts.push(`The editor buffer is at document_version ${body.document_version}.`);
  if (typeof body.app_version === "string") parts.push(`Application version: ${body.app_version}.`);
  if (typeof body.current_body === "string")
    parts.push(
      `The buffer has ${body.current_body === "" ? 0 : body.current_body.split("\n").length} lines.`,
    );
  if (
    isObject(body.selection) &&
    typeof body.selection.text === "string" &&
    body.selection.text !== ""
  )
    parts.push(
      `The user has selected lines ${body.selection.start_line}–${body.selection.end_line}:\n\`\`\`\n${cut(body.selection.text, MAX_SELECTION)}\n\`\`\``,
    );
  if (isObject(body.runtime_log_digest)) {
    const d = body.runtime_log_digest;
    parts.push(
      `The script's log holds ${Number(d.line_count) || 0} lines${typeof d.last_error === "string" ? `; the newest error: ${d.last_error}` : ""}.`,
    );
  }
  if (typeof body.script_state === "string" && body.script_state !== "")
    parts.push(`The script's persisted state:\n${cut(body.script_state, MAX_STATE)}`);
  if (typeof body.api_type_definitions === "string" && body.api_type_definitions !== "")
    parts.push(
      `The script API (TypeScript declarations; these are authoritative):\n\`\`\`ts\n${cut(body.api_type_definitions, MAX_DECLARATIONS)}\n\`\`\``,
    );
  if (summaries.length)
    parts.push(
      `Summary of the earlier conversation, which is no longer shown in full:\n${summaries.join("\n\n")}`,
    );
  return parts.join("\n\n");
}

/** Tokens an answer cost: the model's own count, or an estimate of four characters a token. */
export function tokensOf(usage: ModelUsage | null, sentChars: number, gotChars: number): number {
  if (usage?.total_tokens) return usage.total_tokens;
  if (usage?.prompt_tokens !== undefined || usage?.completion_tokens !== undefined)
    return (usage.prompt_tokens ?? 0) + (usage.completion_tokens ?? 0);
  return Math.ceil((sentChars + gotChars) / CHARS_PER_TOKEN);
}

function parseArguments(text: string): unknown {
  if (text.trim() === "") return {};
  try {
    const v: unknown = JSON.parse(text);
    return isObject(v) ? v : { value: v };
  } catch {
    return { invalid_arguments: text };
  }
}

/** The exchange result of one completion: the assistant message and its tool calls, ids paired. */
export function exchangeResult(
  c: Completion,
  usage: Usage,
  contextWindow: number,
  promptChars: number,
) {
  const content: Block[] = [];
  if (c.reasoning.trim() !== "")
    content.push({
      type: "text",
      text: c.reasoning,
      provider_metadata: { google: { is_thought: true, thinking_duration_ms: c.reasoningMs ?? 0 } },
    });
  if (c.text !== "") content.push({ type: "text", text: c.text });
  const tool_calls = c.toolCalls.map((t) => ({
    id: t.id ?? `call_${randomUUID()}`,
    name: t.name,
    input: parseArguments(t.arguments),
  }));
  for (const t of tool_calls)
    content.push({ type: "tool_use", id: t.id, name: t.name, input: t.input });
  const input = c.usage?.prompt_tokens ?? Math.ceil(promptChars / 4);
  return {
    kind: tool_calls.length ? "tool_use" : "message",
    assistant_message: { role: "assistant", content, condensed: false, is_summary: false },
    tool_calls,
    usage,
    context_input_tokens: input,
    model_context_window: contextWindow,
    needs_condensation: input >= contextWindow * CONDENSE_AT,
  };
}

function sendEvent(res: ServerResponse, event: string, data: unknown): void {
  res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

export function mountAssistant(m: Mount): UsageStore {
  const usage = new UsageStore(m.store.database);
  const limit = hourlyLimit(m.assistant);

  m.route("GET", "/ai/usage", async ({ req, res }) => {
    const user = await m.signedIn(req);
    sendJson(res, 200, await usage.of(user.id, limit, m.now()));
  });

  m.route("POST", "/ai/script-chat", async ({ req, res }) => {
    const user = await m.signedIn(req);
    const body = (await readJsonBody(req, EXCHANGE_BODY)).value;
    const config = m.assistant;
    if (config === null) throw new HttpError(503, howToConfigure(m.dataDir));
    const { conversation, summaries } = toModelMessages(readMessages(body.messages));
    const messages: ModelMessage[] = [
      { role: "system", content: systemPrompt(body, summaries) },
      ...conversation,
    ];
    const promptChars = messages.reduce((n, x) => n + JSON.stringify(x).length, 0);
    const promptTokens = Math.ceil(promptChars / CHARS_PER_TOKEN);
    const answerCap = (available: number) =>
      Math.min(
        config.maxAnswerTokens ?? DEFAULT_MAX_ANSWER_TOKENS,
        Math.max(MIN_ANSWER_TOKENS, available - promptTokens),
      );
    // Held before the call, so that a second turn sent meanwhile (to any instance) sees this
    // one's cost; held no longer than an answer may take.
    const answerTimeout = config.answerTimeoutMs ?? DEFAULT_ANSWER_TIMEOUT_MS;
    const hold = await usage.reserve(
      user.id,
      limit,
      m.now(),
      m.now() + answerTimeout + 60_000,
      (available) => promptTokens + answerCap(available),
    );
    if (hold.id === null) {
      const before = hold.usage;
      const minutes = Math.max(1, Math.ceil((before.reset_at * 1000 - m.now()) / 60_000));
      sendJson(res, 429, {
        errors: [
          {
            detail:
              before.remaining <= 0
                ? `Hourly assistant budget used up; it resets in ${minutes} min.`
                : "The hourly assistant budget is held by answers still under way; try again when they end.",
          },
        ],
        usage: before,
      });
      return;
    }
    const reservationId = hold.id;
    const maxTokens = answerCap(hold.available);
    const received: Received = { chars: 0, started: false };
    let charged: Promise<void> | null = null;
    // Every exchange is counted once, however it ends: what was sent and what came back.
    const charge = (completionUsage: ModelUsage | null): Promise<void> => {
      // A model that never took the request cost nothing.
      charged ??= usage.settle(
        reservationId,
        user.id,
        !received.started && completionUsage === null
          ? 0
          : tokensOf(completionUsage, promptChars, received.chars),
        m.now(),
      );
      return charged;
    };

    const abort = new AbortController();
    res.on("close", () => {
      if (!res.writableFinished) abort.abort();
    });
    let streaming = false;
    const open = () => {
      if (streaming) return;
      streaming = true;
      res.writeHead(200, {
        "Content-Type": "text/event-stream; charset=utf-8",
        "Cache-Control": "no-store",
        "X-Accel-Buffering": "no",
      });
    };
    try {
      const completion = await streamCompletion(
        config,
        { messages, tools: ASSISTANT_TOOLS },
        abort.signal,
        {
          onReasoning: (delta) => {
            open();
            sendEvent(res, "thinking", { delta });
          },
          onToolStart: (name) => {
            open();
            sendEvent(res, "status", { message: `Preparing ${name}…` });
          },
        },
        {
          maxTokens,
          maxChars: Math.min(MAX_ANSWER_CHARS, maxTokens * CHARS_PER_TOKEN * 2),
          chunkTimeoutMs: config.chunkTimeoutMs ?? DEFAULT_CHUNK_TIMEOUT_MS,
          answerTimeoutMs: answerTimeout,
        },
        received,
        m.now,
      );
      await charge(completion.usage);
      open();
      if (
        completion.text === "" &&
        completion.toolCalls.length === 0 &&
        completion.reasoning === ""
      )
        throw new ModelError(502, "The assistant's model gave an empty answer");
      const result = exchangeResult(
        completion,
        await usage.of(user.id, limit, m.now()),
        config.contextWindow ?? DEFAULT_CONTEXT_WINDOW,
        promptChars,
      );
      sendEvent(res, "done", result);
      res.end();
    } catch (e) {
      await charge(null);
      if (abort.signal.aborted) return; // the caller went away
      if (!(e instanceof ModelError)) throw e;
      // Before the stream opened the caller gets a plain error answer; after, an error event.
      if (!streaming) throw new HttpError(e.status, e.message);
      sendEvent(res, "error", { status: e.status, detail: e.message });
      res.end();
    } finally {
      await charge(null);
    }
  });
  return usage;
}
