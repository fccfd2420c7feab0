// The assistant's language model: any server speaking the chat-completions protocol (a local
// llama.cpp server, Ollama, or a hosted one). Its address, model and optional key come from
// the environment or from assistant.json in the service's data folder, never from the
// repository; the key is sent to the model only and never appears in a log or an answer.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

export interface AssistantConfig {
  /** Base address of the API, e.g. http://127.0.0.1:8080/v1; /chat/completions is added. */
  url: string;
  model: string;
  key?: string | null;
  /** Tokens a user may spend in a rolling hour. */
  hourlyTokenLimit?: number;
  /** The model's context size in tokens; past 80% of it the panel condenses the chat. */
  contextWindow?: number;
  /** Most tokens one answer may have (sent as max_tokens, and held to while reading). */
  maxAnswerTokens?: number;
  /** Longest silence between two pieces of an answer, in milliseconds. */
  chunkTimeoutMs?: number;
  /** Longest time one answer may take, in milliseconds. */
  answerTimeoutMs?: number;
}

export const DEFAULT_HOURLY_TOKENS = 200_000;
export const DEFAULT_CONTEXT_WINDOW = 32_768;
export const DEFAULT_MAX_ANSWER_TOKENS = 8_192;
export const DEFAULT_CHUNK_TIMEOUT_MS = 60_000;
export const DEFAULT_ANSWER_TIMEOUT_MS = 300_000;
/** What one answer may hold in the service whatever its token bound: text, thought and calls. */
export const MAX_ANSWER_CHARS = 512 * 1024;
/** Characters a token is reckoned at where the model does not count. */
export const CHARS_PER_TOKEN = 4;
export const CONFIG_FILE = "assistant.json";

/** Why no model is configured, said to the user: how to set one. */
export function howToConfigure(dataDir: string): string {
  return (
    "The script assistant has no model configured. Set QV_ASSISTANT_URL (an OpenAI-compatible " +
    "chat-completions endpoint, for example http://127.0.0.1:8080/v1 for a local llama.cpp server " +
    "or http://127.0.0.1:11434/v1 for Ollama) and QV_ASSISTANT_MODEL, and QV_ASSISTANT_KEY when it " +
    `needs one, in the service's environment, or write {"url", "model", "key"} to ${join(dataDir, CONFIG_FILE)}; ` +
    "then restart the service."
  );
}

function positive(text: unknown, what: string): number | undefined {
  if (text === undefined || text === null || text === "") return undefined;
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1) throw new Error(`${what} must be a positive whole number`);
  return n;
}

/**
 * The model's settings: the environment's QV_ASSISTANT_* first, then the data folder's
 * assistant.json; null when no address and model are set. Throws on a malformed file.
 */
export function readAssistantConfig(
  dataDir: string,
  env: NodeJS.ProcessEnv = process.env,
): AssistantConfig | null {
  let file: Record<string, unknown> = {};
  const path = join(dataDir, CONFIG_FILE);
  if (existsSync(path)) {
    try {
      const parsed: unknown = JSON.parse(readFileSync(path, "utf8"));
      if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed))
        throw new Error("not a JSON object");
      file = parsed as Record<string, unknown>;
    } catch (e) {
      // The message of a parse error may quote the file's text, which may hold the key.
      throw new Error(
        `${path} is not a valid JSON object${e instanceof SyntaxError ? "" : `: ${(e as Error).message}`}`,
      );
    }
  }
  const pick = (envName: string, field: string): string | undefined => {
    const v = env[envName];
    if (v !== undefined && v.trim() !== "") return v.trim();
    const f = file[field];
    return typeof f === "string" && f.trim() !== "" ? f.trim() : undefined;
  };
  const url = pick("QV_ASSISTANT_URL", "url");
  const model = pick("QV_ASSISTANT_MODEL", "model");
  if (url === undefined || model === undefined) return null;
  let parsedUrl: URL;
  try {
    parsedUrl = new URL(url);
  } catch {
    throw new Error("QV_ASSISTANT_URL is not an address");
  }
  if (parsedUrl.protocol !== "http:" && parsedUrl.protocol !== "https:")
    throw new Error("QV_ASSISTANT_URL must be an http or https address");
  return {
    url,
    model,
    key: pick("QV_ASSISTANT_KEY", "key") ?? null,
    hourlyTokenLimit: positive(
      env.QV_ASSISTANT_HOURLY_TOKENS ?? file.hourly_token_limit,
      "QV_ASSISTANT_HOURLY_TOKENS",
    ),
    contextWindow: positive(
      env.QV_ASSISTANT_CONTEXT_WINDOW ?? file.context_window,
      "QV_ASSISTANT_CONTEXT_WINDOW",
    ),
    maxAnswerTokens: positive(
      env.QV_ASSISTANT_MAX_ANSWER_TOKENS ?? file.max_answer_tokens,
      "QV_ASSISTANT_MAX_ANSWER_TOKENS",
    ),
  };
}

/** The model's address without any user name or password in it, for messages. */
export function shownUrl(config: AssistantConfig): string {
  try {
    const u = new URL(config.url);
    return `${u.protocol}//${u.host}${u.pathname}`;
  } catch {
    return "(invalid address)";
  }
}

export function completionsUrl(config: AssistantConfig): string {
  return config.url.replace(/\/+$/, "") + "/chat/completions";
}

/** A chat-completions message as sent to the model. */
export type ModelMessage =
  | { role: "system" | "user"; content: string }
  | { role: "assistant"; content: string | null; tool_calls?: ModelToolCall[] }
  | { role: "tool"; tool_call_id: string; content: string };

export interface ModelToolCall {
  id: string;
  type: "function";
  function: { name: string; arguments: string };
}

export interface ModelUsage {
  prompt_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
}

/** A failure of the model, with the status the caller is answered with. */
export class ModelError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

function headers(config: AssistantConfig): Record<string, string> {
  const h: Record<string, string> = {
    "Content-Type": "application/json",
    Accept: "text/event-stream, application/json",
  };
  if (config.key) h.Authorization = `Bearer ${config.key}`;
  return h;
}

/** The model's own error text, short, from its answer body. */
function upstreamDetail(text: string): string {
  try {
    const v = JSON.parse(text) as { error?: { message?: unknown } | string; message?: unknown };
    const m =
      typeof v.error === "string"
        ? v.error
        : typeof v.error?.message === "string"
          ? v.error.message
          : v.message;
    if (typeof m === "string" && m.trim() !== "") return m.trim().slice(0, 300);
  } catch {
    // not JSON: the text itself
  }
  return text.trim().slice(0, 300) || "no details";
}

async function post(
  config: AssistantConfig,
  body: unknown,
  signal: AbortSignal,
): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(completionsUrl(config), {
      method: "POST",
      headers: headers(config),
      body: JSON.stringify(body),
      signal,
    });
  } catch (e) {
    if (signal.aborted) throw e;
    const cause = (e as { cause?: { code?: string; message?: string } }).cause;
    throw new ModelError(
      502,
      `The assistant's model at ${shownUrl(config)} could not be reached (${cause?.code ?? cause?.message ?? (e as Error).message})`,
    );
  }
  if (!res.ok) {
    const text = await res.text().catch(() => "");
    throw new ModelError(
      502,
      `The assistant's model answered ${res.status}: ${upstreamDetail(text)}`,
    );
  }
  return res;
}

/** What one streamed completion gave. */
export interface Completion {
  text: string;
  reasoning: string;
  /** How long the model reasoned before it answered, when it did. */
  reasoningMs: number | null;
  toolCalls: { id: string | null; name: string; arguments: string }[];
  usage: ModelUsage | null;
}

export interface StreamCallbacks {
  onReasoning(delta: string): void;
  onToolStart(name: string): void;
}

interface ChunkChoiceDelta {
  content?: string | null;
  reasoning_content?: string | null;
  reasoning?: string | null;
  tool_calls?: { index?: number; id?: string; function?: { name?: string; arguments?: string } }[];
}

/** Bounds of one streamed answer. */
export interface StreamBounds {
  /** Sent as max_tokens; the answer is also cut when it runs past it while being read. */
  maxTokens: number;
  /** Characters the answer may hold (text, thought and tool arguments together). */
  maxChars: number;
  chunkTimeoutMs: number;
  answerTimeoutMs: number;
}

/** How much of an answer arrived, kept up to date while it streams (for the budget). */
export interface Received {
  chars: number;
  /** The model took the request and began its answer. */
  started: boolean;
}

const seconds = (ms: number) => `${Math.round(ms / 100) / 10} s`;

/**
 * Streams one completion: reasoning deltas reach `callbacks` as they come; tool calls are
 * gathered by their index across chunks. An answer is finished only by [DONE] or a finish
 * reason; one that ends without either was cut and is refused, so half an answer is never
 * taken for a whole one. The answer is held to its bounds while it is read: its size, its
 * tokens, the silence between chunks and its whole time.
 */
export async function streamCompletion(
  config: AssistantConfig,
  request: { messages: ModelMessage[]; tools?: unknown[] },
  signal: AbortSignal,
  callbacks: StreamCallbacks,
  bounds: StreamBounds,
  received: Received = { chars: 0, started: false },
  now: () => number = Date.now,
): Promise<Completion> {
  // One abort for the caller's going away and for the deadlines; the deadline says which.
  const upstream = new AbortController();
  let deadline: ModelError | null = null;
  const giveUp = (e: ModelError) => {
    deadline ??= e;
    upstream.abort();
  };
  const onCallerAbort = () => upstream.abort();
  if (signal.aborted) upstream.abort();
  else signal.addEventListener("abort", onCallerAbort, { once: true });
  const whole = setTimeout(
    () =>
      giveUp(
        new ModelError(
          504,
          `The assistant's model took longer than ${seconds(bounds.answerTimeoutMs)} to answer; the answer was given up.`,
        ),
      ),
    bounds.answerTimeoutMs,
  );
  let idle: NodeJS.Timeout | undefined;
  const quietFor = () => {
    clearTimeout(idle);
    idle = setTimeout(
      () =>
        giveUp(
          new ModelError(
            504,
            `The assistant's model sent nothing for ${seconds(bounds.chunkTimeoutMs)}; the answer was given up.`,
          ),
        ),
      bounds.chunkTimeoutMs,
    );
  };
  const failure = (e: unknown): unknown => {
    if (deadline) return deadline;
    if (e instanceof ModelError || signal.aborted) return e;
    return new ModelError(502, `The assistant's model stopped answering: ${(e as Error).message}`);
  };
  try {
    quietFor();
    let res: Response;
    try {
      res = await post(
        config,
        {
          model: config.model,
          messages: request.messages,
          tools: request.tools,
          stream: true,
          stream_options: { include_usage: true },
          max_tokens: bounds.maxTokens,
        },
        upstream.signal,
      );
    } catch (e) {
      throw failure(e);
    }
    received.started = true;
    return await readStream(res, callbacks, bounds, received, now, quietFor, failure);
  } finally {
    clearTimeout(whole);
    clearTimeout(idle);
    signal.removeEventListener("abort", onCallerAbort);
    // Whatever ended the reading, the model is not left talking to nobody.
    upstream.abort();
  }
}

async function readStream(
  res: Response,
  callbacks: StreamCallbacks,
  bounds: StreamBounds,
  received: Received,
  now: () => number,
  heard: () => void,
  failure: (e: unknown) => unknown,
): Promise<Completion> {
  const out: Completion = {
    text: "",
    reasoning: "",
    reasoningMs: null,
    toolCalls: [],
    usage: null,
  };
  let finished = false;
  let reasoningStart: number | null = null;
  const endReasoning = () => {
    if (reasoningStart !== null && out.reasoningMs === null)
      out.reasoningMs = now() - reasoningStart;
  };
  const tooLong = () =>
    new ModelError(
      502,
      `The assistant's answer ran past its bound of ${bounds.maxTokens} tokens and was cut off; nothing of it was used.`,
    );
  const grow = (n: number) => {
    received.chars += n;
    if (received.chars > bounds.maxChars) throw tooLong();
    if (
      out.usage?.completion_tokens !== undefined &&
      out.usage.completion_tokens > bounds.maxTokens
    )
      throw tooLong();
  };
  const byIndex = new Map<number, Completion["toolCalls"][number]>();
  const handleData = (data: string) => {
    if (data === "[DONE]") {
      finished = true;
      return;
    }
    let chunk: {
      choices?: { delta?: ChunkChoiceDelta; finish_reason?: string | null }[];
      usage?: ModelUsage | null;
      error?: unknown;
    };
    try {
      chunk = JSON.parse(data);
    } catch {
      return; // a keep-alive or comment of some servers
    }
    if (chunk.error !== undefined)
      throw new ModelError(
        502,
        `The assistant's model failed: ${upstreamDetail(JSON.stringify(chunk))}`,
      );
    if (chunk.usage) out.usage = chunk.usage;
    const choice = chunk.choices?.[0];
    if (typeof choice?.finish_reason === "string" && choice.finish_reason !== "") {
      finished = true;
      if (choice.finish_reason === "length") throw tooLong();
    }
    const delta = choice?.delta;
    if (!delta) return;
    const reasoning = delta.reasoning_content ?? delta.reasoning;
    if (typeof reasoning === "string" && reasoning !== "") {
      grow(reasoning.length);
      reasoningStart ??= now();
      out.reasoning += reasoning;
      callbacks.onReasoning(reasoning);
    }
    if (typeof delta.content === "string" && delta.content !== "") {
      grow(delta.content.length);
      endReasoning();
      out.text += delta.content;
    }
    for (const call of delta.tool_calls ?? []) {
      endReasoning();
      const index = call.index ?? byIndex.size;
      let entry = byIndex.get(index);
      if (!entry) {
        entry = { id: null, name: "", arguments: "" };
        byIndex.set(index, entry);
        out.toolCalls.push(entry);
      }
      if (call.id) entry.id = call.id;
      if (call.function?.name) {
        grow(call.function.name.length);
        if (entry.name === "") callbacks.onToolStart(call.function.name);
        entry.name += call.function.name;
      }
      if (call.function?.arguments) {
        grow(call.function.arguments.length);
        entry.arguments += call.function.arguments;
      }
    }
  };
  const body = res.body;
  if (!body) throw new ModelError(502, "The assistant's model sent no answer");
  const decoder = new TextDecoder();
  // A line can be no longer than the whole answer may be, with room for its JSON around it.
  const maxLine = bounds.maxChars * 2 + 64 * 1024;
  let pending = "";
  const takeLines = (text: string) => {
    let from = 0;
    let nl: number;
    // Only the new text is searched for line ends: a long line costs once, not once a chunk.
    while ((nl = text.indexOf("\n", from)) >= 0) {
      const line = (pending + text.slice(from, nl)).replace(/\r$/, "");
      pending = "";
      from = nl + 1;
      if (line.startsWith("data:")) handleData(line.slice(5).trim());
    }
    pending += text.slice(from);
    if (pending.length > maxLine) throw tooLong();
  };
  try {
    for await (const bytes of body as unknown as AsyncIterable<Uint8Array>) {
      heard();
      takeLines(decoder.decode(bytes, { stream: true }));
    }
    takeLines(decoder.decode());
    if (pending.startsWith("data:")) handleData(pending.slice(5).trim());
  } catch (e) {
    throw failure(e);
  }
  if (!finished)
    throw new ModelError(
      502,
      "The assistant's answer was cut off before the model finished it; nothing of it was used.",
    );
  endReasoning();
  return out;
}

/** One completion without tools or streaming: the condensation summary. */
export async function complete(
  config: AssistantConfig,
  messages: ModelMessage[],
  signal: AbortSignal,
): Promise<{ text: string; usage: ModelUsage | null }> {
  const res = await post(config, { model: config.model, messages, stream: false }, signal);
  let body: { choices?: { message?: { content?: unknown } }[]; usage?: ModelUsage };
  try {
    body = (await res.json()) as typeof body;
  } catch {
    throw new ModelError(502, "The assistant's model answered with something that is not JSON");
  }
  const text = body.choices?.[0]?.message?.content;
  if (typeof text !== "string" || text.trim() === "")
    throw new ModelError(502, "The assistant's model gave an empty answer");
  return { text: text.trim(), usage: body.usage ?? null };
}
