// Advisory checks on a script after an edit: loops that would freeze it and polling that is
// too fast. They never refuse an edit. The rules read the syntax tree and are the ones the
// marketplace's moderation applies; until the parser has loaded there is nothing to report.
import {
  detectBusyLoop as busyLoopIn,
  detectLowPollInterval as lowPollIn,
  MIN_POLL_MS,
  type PolicyKind,
  type PolicyNode,
} from "@shared/script_policy";
import { parseScriptCached } from "./structure";

export type PolicyWarningKind = PolicyKind;

export interface PolicyWarning {
  kind: PolicyWarningKind;
  message: string;
}

export const BUSY_LOOP_MESSAGE =
  "Warning: a `while(true)` or `for(;;)` loop with no await/yield/Time.Sleep was detected. This will block the event loop and freeze the script. Add `await Time.Sleep(...)` or `await Time.Delay(...)` inside the loop.";
export const LOW_POLL_MESSAGE =
  "Warning: a Time.SetInterval or Time.SetTimeout call with a delay below 50 ms was detected. Very short polling intervals can degrade system performance.";
export const MIN_POLL_INTERVAL_MS = MIN_POLL_MS;

const treeOf = (text: string): PolicyNode | null => parseScriptCached(text)?.rootNode ?? null;

export function detectBusyLoop(text: string): boolean {
  const root = treeOf(text);
  return root !== null && busyLoopIn(root);
}

export function detectLowPollInterval(text: string): boolean {
  const root = treeOf(text);
  return root !== null && lowPollIn(root);
}

export function checkScriptPolicy(text: string): PolicyWarning[] {
  const warnings: PolicyWarning[] = [];
  if (detectBusyLoop(text)) warnings.push({ kind: "busy_loop", message: BUSY_LOOP_MESSAGE });
  if (detectLowPollInterval(text)) {
    warnings.push({ kind: "poll_interval_too_low", message: LOW_POLL_MESSAGE });
  }
  return warnings;
}

export function formatPolicyWarningsForToolResult(
  warnings: readonly PolicyWarning[],
): string | null {
  return warnings.length === 0 ? null : warnings.map((w) => w.message).join("\n");
}
