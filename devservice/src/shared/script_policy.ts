// The script policy, read from a script's syntax tree: a loop that never waits freezes the
// script, and a timer faster than 50 ms loads the machine. One source for the assistant in the
// interface (which builds this file through its "@shared" alias) and the marketplace's
// moderation here; both hand it a tree of the JavaScript grammar of tree-sitter. It imports
// nothing, so either build takes it as it is.

/** What the rules read of a syntax node; tree-sitter's nodes have it. */
export interface PolicyNode {
  readonly type: string;
  readonly text: string;
  readonly namedChildren: readonly (PolicyNode | null)[];
  childForFieldName(name: string): PolicyNode | null;
}

export type PolicyKind = "busy_loop" | "poll_interval_too_low";
export const MIN_POLL_MS = 50;

/** Calls that wait: the script API's own, and the names the assistant's texts use. */
const WAITS = new Set([
  "System.Sleep",
  "Time.Sleep",
  "Time.Delay",
  "Time.SetTimeout",
  "Time.SetInterval",
]);
const TIMERS = new Set(["Time.SetInterval", "Time.SetTimeout"]);
const FUNCTIONS = new Set([
  "function_declaration",
  "function_expression",
  "function",
  "arrow_function",
  "method_definition",
  "generator_function_declaration",
  "generator_function",
  "class_body",
]);

const children = (n: PolicyNode) => n.namedChildren.filter((c): c is PolicyNode => c !== null);

function walk(n: PolicyNode, visit: (n: PolicyNode) => boolean | void): void {
  if (visit(n) === false) return;
  for (const c of children(n)) walk(c, visit);
}

/**
 * Names bound to a wait or a timer: `const sleep = System.Sleep`, `const { Sleep } = System`,
 * `const { Sleep: nap } = System`. Scopes are not told apart: a name that once meant a wait
 * counts as one everywhere, which errs towards "waits" for loops and "timer" for timers.
 */
function aliases(root: PolicyNode): Map<string, string> {
  const found = new Map<string, string>();
  walk(root, (n) => {
    if (n.type !== "variable_declarator" && n.type !== "assignment_expression") return;
    const target = n.childForFieldName(n.type === "variable_declarator" ? "name" : "left");
    const value = n.childForFieldName(n.type === "variable_declarator" ? "value" : "right");
    if (!target || !value) return;
    if (target.type === "identifier") {
      const name = calleeName(value, found);
      if (name && WAITS.has(name)) found.set(target.text, name);
    } else if (target.type === "object_pattern" && value.type === "identifier") {
      for (const p of children(target)) {
        if (p.type === "shorthand_property_identifier_pattern")
          found.set(p.text, `${value.text}.${p.text}`);
        else if (p.type === "pair_pattern") {
          const key = p.childForFieldName("key");
          const local = p.childForFieldName("value");
          if (key && local?.type === "identifier")
            found.set(local.text, `${value.text}.${key.text}`);
        }
      }
    }
  });
  for (const [k, v] of found) if (!WAITS.has(v)) found.delete(k);
  return found;
}

/** `System.Sleep` for the callee `System.Sleep`, `System["Sleep"]` or an alias of it. */
function calleeName(n: PolicyNode, names: Map<string, string>): string | null {
  if (n.type === "parenthesized_expression") {
    const inner = children(n)[0];
    return inner ? calleeName(inner, names) : null;
  }
  if (n.type === "identifier") return names.get(n.text) ?? n.text;
  if (n.type === "member_expression" || n.type === "subscript_expression") {
    const object = n.childForFieldName("object");
    const property = n.childForFieldName(n.type === "member_expression" ? "property" : "index");
    if (!object || !property) return null;
    const key =
      property.type === "string"
        ? property.text.slice(1, -1)
        : property.type === "property_identifier"
          ? property.text
          : null;
    if (key === null) return null;
    const base = object.type === "identifier" ? object.text : calleeName(object, names);
    return base === null ? null : `${base}.${key}`;
  }
  return null;
}

/** A condition that is always true: none, `true`, a number other than 0, `!0`, `!false`. */
function alwaysTrue(n: PolicyNode | null): boolean {
  if (n === null || n.type === "empty_statement") return true;
  if (n.type === "parenthesized_expression" || n.type === "expression_statement") {
    const inner = children(n)[0];
    return inner ? alwaysTrue(inner) : true;
  }
  if (n.type === "true") return true;
  if (n.type === "number") return Number(n.text) !== 0 && !Number.isNaN(Number(n.text));
  if (n.type === "string") return n.text.length > 2;
  if (n.type === "unary_expression" && n.text.startsWith("!")) {
    const arg = n.childForFieldName("argument");
    return (
      arg !== null && (arg.type === "false" || (arg.type === "number" && Number(arg.text) === 0))
    );
  }
  return false;
}

/** Whether running `n` waits: an await, a yield or a wait call, not inside a nested function. */
function waits(n: PolicyNode, names: Map<string, string>): boolean {
  let found = false;
  walk(n, (c) => {
    if (found) return false;
    if (c !== n && FUNCTIONS.has(c.type)) return false;
    if (c.type === "await_expression" || c.type === "yield_expression") found = true;
    else if (c.type === "call_expression") {
      const callee = c.childForFieldName("function");
      const name = callee ? calleeName(callee, names) : null;
      if (name && WAITS.has(name)) found = true;
    }
    return !found;
  });
  return found;
}

const LOOPS = new Set(["while_statement", "do_statement", "for_statement"]);

/** A loop whose condition is always true and whose body and head never wait. */
export function detectBusyLoop(root: PolicyNode): boolean {
  const names = aliases(root);
  let busy = false;
  walk(root, (n) => {
    if (busy) return false;
    if (!LOOPS.has(n.type)) return;
    const condition = n.childForFieldName("condition");
    if (!alwaysTrue(condition)) return;
    if (!waits(n, names)) busy = true;
    return !busy;
  });
  return busy;
}

/** A timer call whose delay is written as a number under 50. */
export function detectLowPollInterval(root: PolicyNode): boolean {
  const names = aliases(root);
  let low = false;
  walk(root, (n) => {
    if (low) return false;
    if (n.type !== "call_expression") return;
    const callee = n.childForFieldName("function");
    const name = callee ? calleeName(callee, names) : null;
    if (!name || !TIMERS.has(name)) return;
    const delay = n.childForFieldName("arguments")?.namedChildren[1];
    if (delay?.type === "number" && Number(delay.text) < MIN_POLL_MS) low = true;
  });
  return low;
}

export function checkScriptPolicy(root: PolicyNode): PolicyKind[] {
  const found: PolicyKind[] = [];
  if (detectBusyLoop(root)) found.push("busy_loop");
  if (detectLowPollInterval(root)) found.push("poll_interval_too_low");
  return found;
}
