// The automatic review of a version's body before other users may see it: the body must parse
// as JavaScript, and the script policy (a loop that never yields, a poll faster than 50 ms)
// holds a version back for a moderator.
import { parse, type Options } from "acorn";

export type PolicyKind = "busy_loop" | "poll_interval_too_low";

/** How a stored version stands: only "clear" versions reach other users. */
export type VersionModeration = "clear" | "scan_failed" | "needs_review" | "rejected";

const PARSE_OPTIONS: Options = {
  ecmaVersion: "latest",
  // Scripts run as one async body: top-level await and return are theirs to use.
  allowAwaitOutsideFunction: true,
  allowReturnOutsideFunction: true,
  allowHashBang: true,
};

/** Whether `body` parses as a script, or failing that as a module (scripts may import). */
export function parsesAsJavaScript(body: string): boolean {
  for (const sourceType of ["script", "module"] as const) {
    try {
      parse(body, { ...PARSE_OPTIONS, sourceType });
      return true;
    } catch {
      // tried again as the other source type
    }
  }
  return false;
}

const LOOP_HEAD = /\b(?:while\s*\(\s*true\s*\)|for\s*\(\s*;\s*;\s*\))\s*\{/g;
const YIELDS = /\bawait\b|\byield\b|\bTime\s*\.\s*(?:Sleep|Delay|SetTimeout|SetInterval)\b/;
const POLL = /\bTime\s*\.\s*(?:SetInterval|SetTimeout)\s*\(\s*[^,)]+,\s*(\d+(?:\.\d+)?)/g;
export const MIN_POLL_MS = 50;

/** A `while (true) {` or `for (;;) {` whose braced body never awaits, yields or sleeps. */
export function detectBusyLoop(text: string): boolean {
  for (const m of text.matchAll(LOOP_HEAD)) {
    const open = m.index + m[0].length - 1;
    let depth = 0;
    let end = -1;
    // Braces are counted as they stand: strings and comments are not told apart.
    for (let i = open; i < text.length; i++) {
      const c = text[i];
      if (c === "{") depth++;
      else if (c === "}" && --depth === 0) {
        end = i;
        break;
      }
    }
    if (end < 0) continue;
    if (!YIELDS.test(text.slice(open, end + 1))) return true;
  }
  return false;
}

/** A Time.SetInterval or Time.SetTimeout whose delay is written as a number under 50. */
export function detectLowPollInterval(text: string): boolean {
  for (const m of text.matchAll(POLL)) if (Number(m[1]) < MIN_POLL_MS) return true;
  return false;
}

export function checkScriptPolicy(text: string): PolicyKind[] {
  const found: PolicyKind[] = [];
  if (detectBusyLoop(text)) found.push("busy_loop");
  if (detectLowPollInterval(text)) found.push("poll_interval_too_low");
  return found;
}

/** The standing of a new version from its body alone. */
export function scanVersion(body: string): { moderation: VersionModeration; policy: PolicyKind[] } {
  const policy = checkScriptPolicy(body);
  if (!parsesAsJavaScript(body)) return { moderation: "scan_failed", policy };
  return { moderation: policy.length > 0 ? "needs_review" : "clear", policy };
}
