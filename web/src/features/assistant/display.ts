// How the conversation is cut into what the panel draws: tool activity paired with its
// results, groups of tool turns, thoughts, code blocks of an answer, and the small texts of
// the waiting indicator and the tool boxes.
import type {
  ChatMessage,
  ContentBlock,
  TextBlock,
  ToolResultBlock,
  ToolUseBlock,
} from "@/api/chats";

export const MAX_TOOL_INPUT_PREVIEW = 2000;
export const THINKING_TAIL_CHARS = 80;
export const SNIPPET_LABEL_CHARS = 48;

export const TOOL_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  get_console_logs: "Read console logs",
  clear_console_logs: "Clear console logs",
  get_runtime_state: "Read runtime state",
  get_script_status: "Read script status",
  run_script: "Run script",
  stop_script: "Stop script",
  apply_script_edit: "Apply script edit",
  set_script_lines: "Set script lines",
};

export const toolDisplayName = (name: string) =>
  TOOL_DISPLAY_NAMES[name] ?? name.replace(/_/g, " ");

export interface DisplayItem {
  message: ChatMessage;
  /** Where the message sits in the panel's list. */
  index: number;
  kind: "message" | "tool_activity";
  results: ToolResultBlock[];
}

export type DisplayRow =
  { type: "item"; item: DisplayItem } | { type: "group"; items: DisplayItem[] };

const blocksOf = (m: ChatMessage): ContentBlock[] => (Array.isArray(m.content) ? m.content : []);
export const toolCallsOf = (m: ChatMessage) =>
  blocksOf(m).filter((b): b is ToolUseBlock => b.type === "tool_use");
export const toolResultsOf = (m: ChatMessage) =>
  blocksOf(m).filter((b): b is ToolResultBlock => b.type === "tool_result");

export function isThought(block: ContentBlock): boolean {
  if (block.type !== "text") return false;
  const g = block.provider_metadata?.google as Record<string, unknown> | undefined;
  return (
    !!g && typeof g === "object" && (g.is_thought === true || g.thought_signature !== undefined)
  );
}

export function thoughtDurationMs(block: TextBlock): number | null {
  const g = block.provider_metadata?.google as Record<string, unknown> | undefined;
  const ms = g?.thinking_duration_ms;
  return typeof ms === "number" && Number.isFinite(ms) ? ms : null;
}

export function thoughtLabel(ms: number | null): string {
  if (ms === null) return "Thought";
  const s = Math.round(ms / 1000);
  return s === 0 ? "Thought for < 1s" : `Thought for ${s}s`;
}

/** A user message made only of tool results. */
export const isToolResultsOnly = (m: ChatMessage) =>
  m.role === "user" &&
  Array.isArray(m.content) &&
  m.content.length > 0 &&
  m.content.every((b) => b.type === "tool_result");

export function buildDisplayMessages(messages: readonly ChatMessage[]): DisplayItem[] {
  const items: DisplayItem[] = [];
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    const calls = m.role === "assistant" ? toolCallsOf(m) : [];
    if (calls.length === 0) {
      items.push({ message: m, index: i, kind: "message", results: [] });
      continue;
    }
    const ids = new Set(calls.map((c) => c.id));
    const next = messages[i + 1];
    const results = next ? toolResultsOf(next) : [];
    if (results.length > 0 && results.every((r) => ids.has(r.tool_use_id))) {
      items.push({ message: m, index: i, kind: "tool_activity", results });
      i++;
    } else items.push({ message: m, index: i, kind: "tool_activity", results: [] });
  }
  return items;
}

/** Runs of two or more paired tool turns become one group; all else stands alone. */
export function buildRows(items: readonly DisplayItem[]): DisplayRow[] {
  const rows: DisplayRow[] = [];
  let run: DisplayItem[] = [];
  const flush = () => {
    if (run.length >= 2) rows.push({ type: "group", items: run });
    else for (const item of run) rows.push({ type: "item", item });
    run = [];
  };
  for (const item of items) {
    if (item.kind === "tool_activity" && item.results.length > 0) run.push(item);
    else {
      flush();
      rows.push({ type: "item", item });
    }
  }
  flush();
  return rows;
}

export function messageDisplayText(m: ChatMessage): string {
  if (typeof m.content === "string") return m.content;
  if (m.role !== "assistant") return "";
  return m.content.map((b) => (b.type === "text" ? b.text : "")).join("");
}

/** The text of an answer without its thoughts: what its code blocks are looked for in. */
export const answerText = (m: ChatMessage) =>
  typeof m.content === "string"
    ? m.content
    : m.content.map((b) => (b.type === "text" && !isThought(b) ? b.text : "")).join("");

export interface CodeBlock {
  lang: string | null;
  code: string;
}

const FENCE = /```([A-Za-z0-9_+-]*)[ \t]*\r?\n?([\s\S]*?)```/g;

/** The fenced blocks of an answer, later copies of the same code dropped. */
export function extractCodeBlocks(markdown: string): CodeBlock[] {
  const out: CodeBlock[] = [];
  const seen = new Set<string>();
  for (const m of markdown.matchAll(FENCE)) {
    const code = (m[2] ?? "").trim();
    if (seen.has(code)) continue;
    seen.add(code);
    out.push({ lang: m[1] ? m[1].toLowerCase() : null, code });
  }
  return out;
}

export function codeBlockLabel(block: CodeBlock, index: number, total: number): string {
  const firstLine = block.code.split("\n").find((l) => l.trim() !== "") ?? "";
  let first = firstLine.trim().replace(/\s+/g, " ");
  if (first.length > SNIPPET_LABEL_CHARS) first = first.slice(0, SNIPPET_LABEL_CHARS) + "…";
  return `${index + 1}/${total} — ${block.lang ? `${block.lang} · ` : ""}${first}`;
}

/** The waiting counter: nothing at first, then "Ns", from a minute "Mm Ss". */
export function elapsedLabel(seconds: number): string {
  if (seconds <= 0) return "";
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export function thinkingTail(thinking: string): string {
  const t = thinking.replace(/\s+$/, "");
  return t.length > THINKING_TAIL_CHARS ? "…" + t.slice(-THINKING_TAIL_CHARS) : t;
}

export function toolInputPreview(input: unknown): string {
  if (input === null || typeof input !== "object" || Array.isArray(input)) return "{}";
  let text: string;
  try {
    text = JSON.stringify(input, null, 2);
  } catch {
    return "{}";
  }
  return text.length > MAX_TOOL_INPUT_PREVIEW
    ? text.slice(0, MAX_TOOL_INPUT_PREVIEW) + "\n… [truncated]"
    : text;
}

export const hasInput = (input: unknown) =>
  !!input && typeof input === "object" && !Array.isArray(input) && Object.keys(input).length > 0;

/** "N chars", the number in the local format above 512. */
export const charsLabel = (n: number) => `${n > 512 ? n.toLocaleString() : String(n)} chars`;
