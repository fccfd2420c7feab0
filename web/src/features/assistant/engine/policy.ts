// Advisory checks on a script after an edit: loops that would freeze it and polling that is
// too fast. They never refuse an edit.

export type PolicyWarningKind = "busy_loop" | "poll_interval_too_low";

export interface PolicyWarning {
  kind: PolicyWarningKind;
  message: string;
}

export const BUSY_LOOP_MESSAGE =
  "Warning: a `while(true)` or `for(;;)` loop with no await/yield/Time.Sleep was detected. This will block the event loop and freeze the script. Add `await Time.Sleep(...)` or `await Time.Delay(...)` inside the loop.";
export const LOW_POLL_MESSAGE =
  "Warning: a Time.SetInterval or Time.SetTimeout call with a delay below 50 ms was detected. Very short polling intervals can degrade system performance.";
export const MIN_POLL_INTERVAL_MS = 50;

const LOOP_HEAD = /\b(?:while\s*\(\s*true\s*\)|for\s*\(\s*;\s*;\s*\))\s*\{/g;
const YIELDS = /\bawait\b|\byield\b|\bTime\s*\.\s*(?:Sleep|Delay|SetTimeout|SetInterval)\b/;
const POLL_CALL = /\bTime\s*\.\s*(?:SetInterval|SetTimeout)\s*\(\s*[^,)]+,\s*(\d+(?:\.\d+)?)/g;

export function detectBusyLoop(text: string): boolean {
  for (const m of text.matchAll(LOOP_HEAD)) {
    const open = m.index + m[0].length - 1;
    let depth = 0;
    let close = -1;
    for (let i = open; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 123) depth++;
      else if (c === 125 && --depth === 0) {
        close = i;
        break;
      }
    }
    if (close < 0) continue;
    if (!YIELDS.test(text.slice(open, close + 1))) return true;
  }
  return false;
}

export function detectLowPollInterval(text: string): boolean {
  for (const m of text.matchAll(POLL_CALL)) {
    if (Number(m[1]) < MIN_POLL_INTERVAL_MS) return true;
  }
  return false;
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
