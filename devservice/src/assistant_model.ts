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
}

export const DEFAULT_HOURLY_TOKENS = 200_000;
export const DEFAULT_CONTEXT_WINDOW = 32_768;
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

/**
 * Streams one completion: reasoning deltas reach `callbacks` as they come; tool calls are
 * gathered by their index across chunks.
 */
export async function streamCompletion(
  config: AssistantConfig,
  request: { messages: ModelMessage[]; tools?: unknown[] },
  signal: AbortSignal,
  callbacks: StreamCallbacks,
  now: () => number = Date.now,
): Promise<Completion> {
  const res = await post(
    config,
    {
      model: config.model,
      messages: request.messages,
      tools: request.tools,
      stream: true,
      stream_options: { include_usage: true },
    },
    signal,
  );
  const out: Completion = {
    text: "",
    reasoning: "",
    reasoningMs: null,
    toolCalls: [],
    usage: null,
  };
  let reasoningStart: number | null = null;
  const endReasoning = () => {
    if (reasoningStart !== null && out.reasoningMs === null)
      out.reasoningMs = now() - reasoningStart;
  };
  const byIndex = new Map<number, Completion["toolCalls"][number]>();
  const handleData = (data: string) => {
    if (data === "[DONE]") return;
    let chunk: {
      choices?: { delta?: ChunkChoiceDelta }[];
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
    const delta = chunk.choices?.[0]?.delta;
    if (!delta) return;
    const reasoning = delta.reasoning_content ?? delta.reasoning;
    if (typeof reasoning === "string" && reasoning !== "") {
      reasoningStart ??= now();
      out.reasoning += reasoning;
      callbacks.onReasoning(reasoning);
    }
    if (typeof delta.content === "string" && delta.content !== "") {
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
        if (entry.name === "") callbacks.onToolStart(call.function.name);
        entry.name += call.function.name;
      }
      if (call.function?.arguments) entry.arguments += call.function.arguments;
    }
  };
  const decoder = new TextDecoder();
  let pending = "";
  const body = res.body;
  if (!body) throw new ModelError(502, "The assistant's model sent no answer");
  try {
    for await (const bytes of body as unknown as AsyncIterable<Uint8Array>) {
      pending += decoder.decode(bytes, { stream: true });
      let nl: number;
      while ((nl = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, nl).replace(/\r$/, "");
        pending = pending.slice(nl + 1);
        if (line.startsWith("data:")) handleData(line.slice(5).trim());
      }
    }
  } catch (e) {
    if (e instanceof ModelError || signal.aborted) throw e;
    throw new ModelError(502, `The assistant's model stopped answering: ${(e as Error).message}`);
  }
  pending += decoder.decode();
  if (pending.startsWith("data:")) handleData(pending.slice(5).trim());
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
