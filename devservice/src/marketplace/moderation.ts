// The automatic review of a version's body before other users may see it: the body must parse
// as JavaScript, and the script policy (a loop that never yields, a poll faster than 50 ms)
// holds a version back for a moderator.
import { parse, type Options } from "acorn";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { Language, Parser } from "web-tree-sitter";
import {
  checkScriptPolicy as checkPolicyOfTree,
  type PolicyKind,
} from "../shared/script_policy.js";

export type { PolicyKind };

// The parser of the interface's assistant, run here too, so that both read the same tree.
const grammarPath = join(
  dirname(createRequire(import.meta.url).resolve("tree-sitter-javascript/package.json")),
  "tree-sitter-javascript.wasm",
);
await Parser.init();
const scriptParser = new Parser();
scriptParser.setLanguage(await Language.load(grammarPath));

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

/** The policy of a body: what the rules shared with the interface find in its syntax tree. */
export function checkScriptPolicy(text: string): PolicyKind[] {
  const tree = scriptParser.parse(text);
  if (!tree) return [];
  try {
    return checkPolicyOfTree(tree.rootNode);
  } finally {
    tree.delete();
  }
}

/** The standing of a new version from its body alone. */
export function scanVersion(body: string): { moderation: VersionModeration; policy: PolicyKind[] } {
  const policy = checkScriptPolicy(body);
  if (!parsesAsJavaScript(body)) return { moderation: "scan_failed", policy };
  return { moderation: policy.length > 0 ? "needs_review" : "clear", policy };
}
