// The assistant's tools besides the editing ones: the script's logs, state and status, and
// starting and stopping it through the core. A run the model asks for starts only when the
// user says yes in the chat, and never while the assistant's edits wait for review: code
// that came from the model (or from what it read) does not drive the user's keyboard and
// mouse unseen.
import { invoke } from "@/bridge";
import type { ScriptLogEntry } from "@/bridge/records";
import { formatLogLinesPlain } from "@/features/scripts/output/logFormat";
import { ASSISTANT_EDIT_TOOLS, type AssistantToolEnv, type AssistantTurn } from "./engine";

export const MAX_LOG_TEXT = 48_000;
export const MAX_STATE_TEXT = 16_000;
export const MAX_LOG_LINES = 200;
export const DEFAULT_LOG_LINES = 50;

export const PANEL_TOOL_TEXTS = {
  noLogs: "No log lines are available for the current script.",
  cleared: "Cleared the current script log buffer.",
  notRunning: "The script is not running, so there were no live logs to clear.",
  emptyState: "(empty state — no persisted keys yet.)",
  restarted: "Restarted the current script from the latest editor buffer.",
  editedNote:
    " Note: the script was started after AI edits were applied this turn — the user may still need to accept or reject pending edit markers.",
  stopped: "Stopped the current script.",
  refusedPending:
    "Not started: the assistant's edits are waiting for the user's review (pending edits in the editor). Ask the user to accept or reject them, then run the script.",
  runDeclined: "Not started: the user chose not to run the script.",
} as const;

export const noMatchText = (contains: string) => `No log lines matched "${contains}".`;

/** What the panel's tools need beyond the edit engine's environment. */
export interface PanelToolEnv extends AssistantToolEnv {
  /** The script's stored state object, or none. */
  persistedState: () => Record<string, unknown> | null;
  /** Asks the user in the chat whether the script may run now; no when the turn stops. */
  confirmRun: (signal: AbortSignal) => Promise<boolean>;
}

/** The stored state as the model reads it: indented JSON, cut at 16,000 characters. */
export function runtimeStateText(state: unknown): string {
  if (
    state === null ||
    typeof state !== "object" ||
    Array.isArray(state) ||
    Object.keys(state).length === 0
  )
    return PANEL_TOOL_TEXTS.emptyState;
  let text: string;
  try {
    text = JSON.stringify(state, null, 2);
  } catch {
    return PANEL_TOOL_TEXTS.emptyState;
  }
  return text.length > MAX_STATE_TEXT ? text.slice(0, MAX_STATE_TEXT) + "\n... [truncated]" : text;
}

export async function consoleLogsText(
  scriptId: string,
  input: Record<string, unknown>,
): Promise<string> {
  const limit =
    typeof input.limit === "number" && Number.isFinite(input.limit)
      ? Math.min(MAX_LOG_LINES, Math.max(1, Math.floor(input.limit)))
      : DEFAULT_LOG_LINES;
  const head = input.mode === "head";
  const filter =
    typeof input.contains === "string" && input.contains.trim() !== ""
      ? input.contains.trim().toLowerCase()
      : null;
  const entries: ScriptLogEntry[] = await invoke("get_script_logs", { scriptId });
  const kept =
    filter === null ? entries : entries.filter((e) => e.message.toLowerCase().includes(filter));
  if (kept.length === 0)
    return filter === null ? PANEL_TOOL_TEXTS.noLogs : noMatchText(input.contains as string);
  const text = formatLogLinesPlain(head ? kept.slice(0, limit) : kept.slice(-limit));
  if (text.length <= MAX_LOG_TEXT) return text;
  return `... [truncated ${text.length - MAX_LOG_TEXT} chars from earlier]\n${text.slice(-MAX_LOG_TEXT)}`;
}

const scriptText = (env: AssistantToolEnv) => env.editor?.getValue() ?? env.script.body ?? "";

/** Runs one tool call; an unknown name is answered, a failing tool throws (the turn ends). */
export async function runTool(
  name: string,
  input: unknown,
  env: PanelToolEnv,
  turn: AssistantTurn,
): Promise<string> {
  const args =
    input !== null && typeof input === "object" && !Array.isArray(input)
      ? (input as Record<string, unknown>)
      : {};
  const scriptId = env.script.id;
  switch (name) {
    case "get_console_logs":
      return consoleLogsText(scriptId, args);
    case "clear_console_logs":
      return (await invoke("clear_script_logs", { scriptId }))
        ? PANEL_TOOL_TEXTS.cleared
        : PANEL_TOOL_TEXTS.notRunning;
    case "get_runtime_state":
      return runtimeStateText(env.persistedState());
    case "get_script_status":
      return JSON.stringify(await invoke("get_script_runtime_status", { scriptId }), null, 2);
    case "run_script": {
      const pending = env.pending?.batch?.edits.some((e) => e.status === "pending") ?? false;
      if (pending) return PANEL_TOOL_TEXTS.refusedPending;
      if (!(await env.confirmRun(turn.signal))) return PANEL_TOOL_TEXTS.runDeclined;
      await invoke("stop_script", { scriptId }).catch(() => {});
      const state = env.persistedState();
      await invoke("run_script", {
        scriptId,
        scriptBody: scriptText(env),
        ...(state ? { scriptState: state } : {}),
      });
      return PANEL_TOOL_TEXTS.restarted + (turn.editCount > 0 ? PANEL_TOOL_TEXTS.editedNote : "");
    }
    case "stop_script":
      await invoke("stop_script", { scriptId });
      return PANEL_TOOL_TEXTS.stopped;
  }
  const handler = ASSISTANT_EDIT_TOOLS[name];
  if (!handler) return `Unknown tool: ${name}`;
  return handler(args, env, turn);
}
