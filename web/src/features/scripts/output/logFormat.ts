// Plain-text forms of script log entries, for the assistant's input.
import type { ScriptLogEntry } from "@/bridge";

/** Text classes of each entry type; darker in the light theme, lighter in the dark one. */
export const LOG_COLORS: Readonly<Record<string, string>> = {
  Info: "text-foreground",
  Warning: "text-amber-700 dark:text-amber-300",
  Error: "text-red-700 dark:text-red-400",
};

export function logColor(type: string): string {
  return LOG_COLORS[type] ?? LOG_COLORS.Info!;
}

/** The bracketed type shown before the message; none for "Info". */
export function logTag(type: string): string {
  return type === "Info" ? "" : `[${type.toUpperCase()}]`;
}

export function formatLogLinePlain(entry: ScriptLogEntry): string {
  const tag = logTag(entry.log_type);
  return `${entry.timestamp} ${tag ? `${tag} ` : ""}${entry.message}`;
}

export function formatLogLinesPlain(entries: readonly ScriptLogEntry[]): string {
  return entries.map(formatLogLinePlain).join("\n");
}

function namePart(scriptName: string): string {
  return scriptName.trim() ? ` "${scriptName}"` : "";
}

const FENCE = "```";

export function buildAssistantSnippetFromLogs(
  entries: readonly ScriptLogEntry[],
  scriptName: string,
): string {
  return [
    `I need help debugging this script${namePart(scriptName)}.`,
    "",
    "Below is what appears in the Script output panel (errors, warnings, and log lines). Use it to determine what failed and suggest a minimal fix or what to check next.",
    "",
    `${FENCE}text`,
    formatLogLinesPlain(entries),
    FENCE,
  ].join("\n");
}

export function buildAssistantSnippetFromSingleLog(
  entry: ScriptLogEntry,
  scriptName: string,
): string {
  return [
    `I need help debugging this script${namePart(scriptName)}.`,
    "",
    "This line from the Script output panel looks relevant:",
    "",
    `${FENCE}text`,
    formatLogLinePlain(entry),
    FENCE,
    "",
    "Please explain what it means and what to check or change in the script.",
  ].join("\n");
}
