// The script assistant's calls of the cloud service: the streamed exchange, the hourly usage,
// and the chats with their messages, with the queries and mutations the panel uses. The calls
// go through a replaceable service, so tests run the panel against scripted answers.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { ApiError, apiClient, errorMessage } from "./client";

export interface TextBlock {
  type: "text";
  text: string;
  provider_metadata?: Record<string, unknown>;
}
export interface ToolUseBlock {
  type: "tool_use";
  id: string;
  name: string;
  input: unknown;
}
export interface ToolResultBlock {
  type: "tool_result";
  tool_use_id: string;
  content: string;
}
export type ContentBlock = TextBlock | ToolUseBlock | ToolResultBlock;

export interface ChatMessage {
  role: "user" | "assistant";
  content: string | ContentBlock[];
  condensed?: boolean;
  is_summary?: boolean;
  script_snapshot?: string | null;
  /** The service's id, for messages that came from it. */
  id?: string;
}

export interface ChatSession {
  id: string;
  title: string | null;
  created_at: string;
}

export interface AiUsage {
  used: number;
  limit: number;
  remaining: number;
  reset_at: number;
}

export interface ExchangeRequest {
  messages: {
    role: string;
    content: string | ContentBlock[];
    condensed: boolean;
    is_summary: boolean;
  }[];
  script_meta: { script_id: string; script_name: string | null };
  api_type_definitions: string;
  current_body: string;
  selection?: { text: string; start_line: number; end_line: number };
  runtime_log_digest?: { line_count: number; last_error: string | null };
  script_state?: string;
  app_version?: string;
  session_id?: string;
  document_version: number;
}

export interface ToolCall {
  id: string;
  name: string;
  input: unknown;
}

export interface ExchangeResult {
  kind: string;
  assistant_message: ChatMessage;
  tool_calls: ToolCall[];
  usage?: AiUsage;
  context_input_tokens?: number;
  model_context_window?: number;
  needs_condensation?: boolean;
}

export interface ExchangeCallbacks {
  onThinking?: (delta: string) => void;
  onStatus?: (message: string) => void;
}

export const STREAM_ENDED_TEXT = "AI response stream ended without a result.";

/** A refusal at the hourly limit: the service's text and the usage it carries. */
export class RateLimitError extends Error {
  override readonly name = "RateLimitError";
  constructor(
    message: string,
    readonly usage: AiUsage,
  ) {
    super(message);
  }
}

/** The failure of an exchange answered with a status other than OK. */
export async function exchangeFailure(res: Response): Promise<Error> {
  let text = "";
  try {
    text = await res.text();
  } catch {
    // no body: the fallback
  }
  if (res.status === 429) {
    try {
      const body = JSON.parse(text) as { usage?: AiUsage; errors?: { detail?: unknown }[] };
      if (body && typeof body === "object" && body.usage) {
        const detail = body.errors?.[0]?.detail;
        return new RateLimitError(
          typeof detail === "string" && detail ? detail : "Rate limit exceeded",
          body.usage,
        );
      }
    } catch {
      // not JSON: an ordinary failure
    }
  }
  const message = errorMessage(res.status, text);
  return new ApiError(
    res.status,
    message.startsWith("Request failed (") ? `Script assistant failed (${res.status})` : message,
  );
}

/**
 * Reads the event stream of an exchange: events are split at blank lines across chunks (the
 * decoder keeps a character split between chunks whole), "thinking" and "status" go to the
 * callbacks, "done" gives the result and "error" fails with its detail.
 */
export async function readExchangeStream(
  body: ReadableStream<Uint8Array>,
  callbacks: ExchangeCallbacks = {},
): Promise<ExchangeResult> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let pending = "";
  const handle = (block: string): ExchangeResult | null => {
    if (block.trim() === "") return null;
    let event = "message";
    let data: string | null = null;
    for (const line of block.split("\n")) {
      if (line.startsWith("event: ")) event = line.slice(7).trim();
      else if (line.startsWith("data: ")) data = line.slice(6);
    }
    if (data === null) return null;
    let payload: Record<string, unknown>;
    try {
      payload = JSON.parse(data) as Record<string, unknown>;
    } catch {
      return null;
    }
    switch (event) {
      case "thinking":
        if (typeof payload.delta === "string") callbacks.onThinking?.(payload.delta);
        return null;
      case "status":
        if (typeof payload.message === "string") callbacks.onStatus?.(payload.message);
        return null;
      case "done":
        return payload as unknown as ExchangeResult;
      case "error": {
        const status = typeof payload.status === "number" ? payload.status : 500;
        const detail =
          typeof payload.detail === "string" && payload.detail
            ? payload.detail
            : `Script assistant failed (${status})`;
        throw new ApiError(status, detail);
      }
      default:
        return null;
    }
  };
  try {
    for (;;) {
      const { value, done } = await reader.read();
      pending += done ? decoder.decode() : decoder.decode(value, { stream: true });
      pending = pending.replace(/\r\n/g, "\n");
      let cut: number;
      while ((cut = pending.indexOf("\n\n")) >= 0) {
        const block = pending.slice(0, cut);
        pending = pending.slice(cut + 2);
        const result = handle(block);
        if (result) return result;
      }
      if (done) break;
    }
    const last = handle(pending);
    if (last) return last;
  } finally {
    reader.releaseLock();
    void body.cancel().catch(() => {});
  }
  throw new Error(STREAM_ENDED_TEXT);
}

export interface ChatsService {
  scriptChatExchange(
    request: ExchangeRequest,
    signal: AbortSignal,
    callbacks: ExchangeCallbacks,
  ): Promise<ExchangeResult>;
  getAiUsage(signal?: AbortSignal): Promise<AiUsage>;
  getChatSessions(scriptId: string): Promise<ChatSession[]>;
  createChatSession(scriptId: string, title: string | null): Promise<ChatSession>;
  getChatMessages(
    scriptId: string,
    chatId: string,
    options: { limit?: number; before?: string },
  ): Promise<{ messages: ChatMessage[]; has_more: boolean }>;
  appendChatMessages(
    scriptId: string,
    chatId: string,
    messages: (ChatMessage & { turn_id: string })[],
  ): Promise<unknown>;
  deleteChatSession(scriptId: string, chatId: string): Promise<unknown>;
  deleteChatMessagesFrom(scriptId: string, chatId: string, messageId: string): Promise<unknown>;
  condenseSession(
    scriptId: string,
    chatId: string,
  ): Promise<{
    summary_message: { role: "user" | "assistant"; content: string | ContentBlock[] };
    condensed_count: number;
    /** The ids of the messages the summary now stands in for. */
    condensed_ids?: string[];
  }>;
}

const chatPath = (scriptId: string, chatId?: string) =>
  `/chats/scripts/${encodeURIComponent(scriptId)}/chats${chatId === undefined ? "" : `/${encodeURIComponent(chatId)}`}`;

/**
 * The service keeps content as it was given and answers it as such: a text stays a text even
 * when it reads as JSON (a message "[1, 2]" is the user's words, not a list of blocks).
 */
export function readContent(content: unknown): string | ContentBlock[] {
  if (Array.isArray(content)) return content as ContentBlock[];
  return typeof content === "string" ? content : "";
}

export let chatsService: ChatsService = {
  async scriptChatExchange(request, signal, callbacks) {
    const res = await apiClient.stream("/ai/script-chat", request, signal);
    if (!res.ok) throw await exchangeFailure(res);
    if (!res.body) throw new Error(STREAM_ENDED_TEXT);
    return readExchangeStream(res.body, callbacks);
  },
  async getAiUsage() {
    try {
      return await apiClient.request<AiUsage>("GET", "/ai/usage");
    } catch (e) {
      throw new Error(`Failed to fetch AI usage: ${e instanceof ApiError ? e.status : "network"}`);
    }
  },
  getChatSessions: async (scriptId) =>
    (await apiClient.request<{ chat_sessions: ChatSession[] }>("GET", chatPath(scriptId)))
      .chat_sessions,
  createChatSession: async (scriptId, title) =>
    (
      await apiClient.request<{ chat_session: ChatSession }>("POST", chatPath(scriptId), {
        title: title ?? null,
      })
    ).chat_session,
  async getChatMessages(scriptId, chatId, { limit, before }) {
    const q = new URLSearchParams();
    if (limit !== undefined) q.set("limit", String(limit));
    if (before !== undefined) q.set("before", before);
    const query = q.toString();
    const body = await apiClient.request<{
      chat_messages: (ChatMessage & { content: unknown })[];
      has_more: boolean;
    }>("GET", `${chatPath(scriptId, chatId)}${query ? `?${query}` : ""}`);
    return {
      messages: body.chat_messages.map((m) => ({ ...m, content: readContent(m.content) })),
      has_more: body.has_more,
    };
  },
  appendChatMessages: (scriptId, chatId, messages) =>
    apiClient.request("POST", `${chatPath(scriptId, chatId)}/messages`, { messages }),
  deleteChatSession: (scriptId, chatId) => apiClient.request("DELETE", chatPath(scriptId, chatId)),
  deleteChatMessagesFrom: (scriptId, chatId, messageId) =>
    apiClient.request(
      "DELETE",
      `${chatPath(scriptId, chatId)}/messages/from/${encodeURIComponent(messageId)}`,
    ),
  condenseSession: (scriptId, chatId) =>
    apiClient.request("POST", `${chatPath(scriptId, chatId)}/condense`),
};

export function setChatsService(service: ChatsService): void {
  chatsService = service;
}

export const chatKeys = {
  usage: ["assistant", "usage"] as const,
  sessions: (scriptId: string) => ["assistant", "chats", scriptId] as const,
  /** One page of a chat: the newest, or the one before a message. */
  messages: (scriptId: string, chatId: string, before: string | null) =>
    ["assistant", "chats", scriptId, chatId, "messages", before] as const,
};

/** The hourly usage; every exchange's answer (or its refusal at the limit) updates it. */
export const useAiUsage = () =>
  useQuery({ queryKey: chatKeys.usage, queryFn: () => chatsService.getAiUsage() });

/** The chats of a script, newest first. */
export const useChatSessions = (scriptId: string) =>
  useQuery({
    queryKey: chatKeys.sessions(scriptId),
    queryFn: () => chatsService.getChatSessions(scriptId),
  });

/**
 * Reads one page of a chat's messages. The panel keeps the pages it shows together with the
 * turn under way, so each read goes to the service and is not kept.
 */
export function useChatPageReader(scriptId: string) {
  const client = useQueryClient();
  return useCallback(
    (chatId: string, options: { limit: number; before?: string }) =>
      client.fetchQuery({
        queryKey: chatKeys.messages(scriptId, chatId, options.before ?? null),
        queryFn: () => chatsService.getChatMessages(scriptId, chatId, options),
        staleTime: 0,
        gcTime: 0,
        retry: false,
      }),
    [client, scriptId],
  );
}

/** One exchange with the model; its usage, or the usage of a refusal at the limit, is kept. */
export function useScriptChatExchange() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (args: {
      request: ExchangeRequest;
      signal: AbortSignal;
      callbacks: ExchangeCallbacks;
    }) => chatsService.scriptChatExchange(args.request, args.signal, args.callbacks),
    onSuccess: (result) => {
      if (result.usage) client.setQueryData(chatKeys.usage, result.usage);
    },
    onError: (e) => {
      if (e instanceof RateLimitError) client.setQueryData(chatKeys.usage, e.usage);
    },
  });
}

/** Creates a chat; it goes first in the script's list. */
export function useCreateChatSession(scriptId: string) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (title: string | null) => chatsService.createChatSession(scriptId, title),
    onSuccess: (chat) =>
      client.setQueryData<ChatSession[]>(chatKeys.sessions(scriptId), (cur) => [
        chat,
        ...(cur ?? []),
      ]),
  });
}

/** Deletes a chat and takes it out of the script's list. */
export function useDeleteChatSession(scriptId: string) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (chatId: string) => chatsService.deleteChatSession(scriptId, chatId),
    onSuccess: (_answer, chatId) =>
      client.setQueryData<ChatSession[]>(chatKeys.sessions(scriptId), (cur) =>
        cur?.filter((c) => c.id !== chatId),
      ),
  });
}

export const useAppendChatMessages = (scriptId: string) =>
  useMutation({
    mutationFn: (args: { chatId: string; messages: (ChatMessage & { turn_id: string })[] }) =>
      chatsService.appendChatMessages(scriptId, args.chatId, args.messages),
  });

export const useDeleteChatMessagesFrom = (scriptId: string) =>
  useMutation({
    mutationFn: (args: { chatId: string; messageId: string }) =>
      chatsService.deleteChatMessagesFrom(scriptId, args.chatId, args.messageId),
  });

export const useCondenseSession = (scriptId: string) =>
  useMutation({
    mutationFn: (chatId: string) => chatsService.condenseSession(scriptId, chatId),
  });
