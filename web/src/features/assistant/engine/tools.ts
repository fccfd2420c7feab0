// The assistant's editing and reading tools. Each answers the model with one text; bad input
// is answered, never thrown.
import { saveDiffRecord } from "./audit";
import { validationParts, type EngineEditor } from "./editor";
import { describeMergeResult, threeWayMerge } from "./merge";
import type { PendingEdits } from "./pending";
import { checkScriptPolicy, formatPolicyWarningsForToolResult } from "./policy";
import {
  checkEditRangeBoundary,
  findFunctionByName,
  findOutermostStatementAtLine,
  formatFunctionList,
  getAllTopLevelFunctions,
  getStructuralContext,
  isInitialized,
  numberLinesClient,
  parseScriptCached,
  type SyntaxNode,
  type SyntaxTree,
} from "./structure";
import {
  applyScriptEdit,
  applyWorkspaceEditsToText,
  findOverlap,
  lineNumberAtOffset,
  orderBottomUp,
  type MatchMode,
  type WorkspaceEdit,
} from "./text";
import { formatDiagnosticsForToolResult, validateScript } from "./validation";

export const TOOL_TEXTS = {
  editorNotReadyEdit: "Editor is not ready; cannot apply edit.",
  editorNotReadyEdits: "Editor is not ready; cannot apply edits.",
  bufferChanged:
    "Buffer changed since the model last read it. Call get_full_script to re-read before editing.",
  invalidMatchMode: "Invalid match_mode; use literal or normalized_whitespace.",
  userSkipped: "User skipped applying this edit.",
  saveReminder:
    "The editor buffer was updated; remind the user to save (Ctrl+S) if they want to persist.",
  editsRequired: "apply_workspace_edit requires a non-empty edits array.",
  editNotObject: "Each edit must be an object.",
  outOfBounds:
    "Failed to apply edits — one or more ranges were out of bounds. Call get_full_script to re-read the buffer.",
  parserNotReady: "The script parser is not yet initialized; try again in a moment.",
  parseFailed: "Failed to parse the script.",
  invalidLineColumn: "Invalid line or column. Both must be positive integers.",
  replaceNodeName: "replace_node requires a non-empty name.",
  invalidLines: "Invalid start_line or end_line.",
} as const;

export const staleVersionText = (m: number, c: number) =>
  `Buffer changed since the model last read it (model has version ${m}, buffer is ${c}). Call get_full_script to re-read the current buffer before editing.`;

/** One assistant turn: its version mark, its edit count and the versions the model saw. */
export interface AssistantTurn {
  /** The document version the model last saw; null before the turn has one. */
  versionMark: number | null;
  editCount: number;
  /** The text of each document version the model was shown in this turn. */
  seenVersions: Map<number, string>;
  signal: AbortSignal;
}

export interface AssistantToolEnv {
  editor: EngineEditor | null;
  script: { id: string; body: string | null };
  /** The current chat's id, if any. */
  sessionId: string | null;
  autoApply: () => boolean;
  /** Shows the confirmation dialog; resolves true for Apply. */
  confirmEdit: (before: string, after: string, signal: AbortSignal) => Promise<boolean>;
  pending: PendingEdits | null;
  /** Where audit records go; the browser's store by default. */
  audit?: typeof saveDiffRecord;
}

export type ToolInput = Record<string, unknown>;
export type ToolHandler = (
  input: ToolInput,
  env: AssistantToolEnv,
  turn: AssistantTurn,
) => Promise<string>;

/** Starts a turn at the buffer as the user sent the message. */
export function startTurn(editor: EngineEditor | null, signal: AbortSignal): AssistantTurn {
  const turn: AssistantTurn = { versionMark: null, editCount: 0, seenVersions: new Map(), signal };
  if (editor) markSeen(turn, editor.getDocumentVersion(), editor.getValue());
  return turn;
}

/** The model now knows this version: the mark moves to it and its text is kept as a base. */
export function markSeen(turn: AssistantTurn, version: number, text: string): void {
  turn.versionMark = version;
  turn.seenVersions.set(version, text);
}

const scriptText = (env: AssistantToolEnv) => env.editor?.getValue() ?? env.script.body ?? "";
const joinParts = (parts: (string | null | undefined)[]) => parts.filter((p) => p).join(" ");
const str = (v: unknown) => (typeof v === "string" ? v : "");

async function findings(editor: EngineEditor): Promise<(string | null)[]> {
  const { engine, model } = validationParts(editor);
  let validation: string | null = null;
  try {
    validation = formatDiagnosticsForToolResult(await validateScript(engine, model));
  } catch {
    validation = null;
  }
  return [validation, formatPolicyWarningsForToolResult(checkScriptPolicy(editor.getValue()))];
}

function abortable(promise: Promise<boolean>, signal: AbortSignal): Promise<boolean> {
  if (signal.aborted) return Promise.resolve(false);
  return new Promise((resolve) => {
    const onAbort = () => resolve(false);
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (yes) => {
        signal.removeEventListener("abort", onAbort);
        resolve(yes && !signal.aborted);
      },
      () => resolve(false),
    );
  });
}

export const applyScriptEditTool: ToolHandler = async (input, env, turn) => {
  const editor = env.editor;
  if (!editor) return TOOL_TEXTS.editorNotReadyEdit;
  if (turn.versionMark !== null && editor.getDocumentVersion() !== turn.versionMark) {
    return TOOL_TEXTS.bufferChanged;
  }
  const search = typeof input.search === "string" ? input.search : str(input.old_text);
  const replacement = typeof input.replace === "string" ? input.replace : str(input.new_text);
  let occurrence: number | undefined;
  if (input.occurrence !== undefined && input.occurrence !== null) {
    const n = typeof input.occurrence === "number" ? input.occurrence : Number(input.occurrence);
    if (Number.isFinite(n)) occurrence = n;
  }
  let matchMode: MatchMode = "literal";
  if (input.match_mode !== undefined) {
    if (input.match_mode !== "literal" && input.match_mode !== "normalized_whitespace") {
      return TOOL_TEXTS.invalidMatchMode;
    }
    matchMode = input.match_mode;
  }
  const buffer = editor.getValue();
  const source = buffer === "" ? (env.script.body ?? "") : buffer;
  const result = applyScriptEdit(source, search, replacement, { occurrence, matchMode });
  if (!result.ok) return result.error;
  if (!env.autoApply()) {
    if (turn.signal.aborted) return TOOL_TEXTS.userSkipped;
    const yes = await abortable(
      env.confirmEdit(source, result.nextSource, turn.signal),
      turn.signal,
    );
    if (!yes) return TOOL_TEXTS.userSkipped;
  }
  if (buffer !== source || !editor.replaceRangeByOffsets(result.start, result.end, replacement)) {
    editor.setValue(result.nextSource);
  }
  editor.revealOffsets(result.start, result.start + replacement.length);
  editor.flashOffsets(result.start, result.start + replacement.length);
  turn.editCount++;
  const first = lineNumberAtOffset(source, result.start);
  const last = lineNumberAtOffset(
    source,
    result.end > result.start ? result.end - 1 : result.start,
  );
  const version = editor.getDocumentVersion();
  markSeen(turn, version, editor.getValue());
  const changed = Math.abs(replacement.length - (result.end - result.start));
  return joinParts([
    `Success: replaced match ${result.matchIndex}/${result.matchCount} (lines ${first}–${last}). Document version is now ${version} (${changed} bytes changed).`,
    TOOL_TEXTS.saveReminder,
    ...(await findings(editor)),
  ]);
};

interface RawEdit {
  start_line?: unknown;
  start_column?: unknown;
  end_line?: unknown;
  end_column?: unknown;
  new_text?: unknown;
  intent?: unknown;
}

const isObject = (v: unknown): v is RawEdit =>
  typeof v === "object" && v !== null && !Array.isArray(v);
const COORDS = ["start_line", "start_column", "end_line", "end_column"] as const;
const finiteCoords = (e: RawEdit) =>
  COORDS.every((k) => typeof e[k] === "number" && Number.isFinite(e[k]));

function toEdit(e: RawEdit): WorkspaceEdit {
  const edit: WorkspaceEdit = {
    startLine: Math.floor(e.start_line as number),
    startColumn: Math.floor(e.start_column as number),
    endLine: Math.floor(e.end_line as number),
    endColumn: Math.floor(e.end_column as number),
    newText: str(e.new_text),
  };
  if (typeof e.intent === "string") edit.intent = e.intent;
  return edit;
}

/** The one edit that turns `from` into `to`: the span between their common ends. */
function spanEdit(from: string, to: string): WorkspaceEdit | null {
  if (from === to) return null;
  let a = 0;
  const most = Math.min(from.length, to.length);
  while (a < most && from[a] === to[a]) a++;
  let b = 0;
  while (b < most - a && from[from.length - 1 - b] === to[to.length - 1 - b]) b++;
  const at = (offset: number) => {
    const before = from.slice(0, offset);
    const line = before.split("\n").length;
    return { line, column: offset - (before.lastIndexOf("\n") + 1) + 1 };
  };
  const start = at(a);
  const end = at(from.length - b);
  return {
    startLine: start.line,
    startColumn: start.column,
    endLine: end.line,
    endColumn: end.column,
    newText: to.slice(a, to.length - b),
  };
}

async function mergeRoad(
  input: ToolInput,
  env: AssistantToolEnv,
  turn: AssistantTurn,
  editor: EngineEditor,
  m: number,
  c: number,
): Promise<string> {
  const stale = staleVersionText(m, c);
  const raw = input.edits;
  if (!Array.isArray(raw) || !raw.every((e) => isObject(e) && finiteCoords(e))) return stale;
  // The base is the text the model read at version m, not the buffer now: merging from the
  // buffer would always take the model's side and land its edits at stale positions.
  const base = turn.seenVersions.get(m);
  if (base === undefined) return stale;
  const theirs = applyWorkspaceEditsToText(base, orderBottomUp((raw as RawEdit[]).map(toEdit)));
  if (!theirs.ok) return stale;
  const mine = editor.getValue();
  const merge = threeWayMerge(base, theirs.text, mine);
  if (!merge.ok) return stale;
  // With auto-apply off a merged edit is reviewed like any other: it lands as one pending
  // edit covering what the merge changed.
  const recording = !env.autoApply() && env.pending !== null;
  if (recording) {
    const edit = spanEdit(mine, merge.merged);
    if (edit) {
      const join = env.pending!.checkJoin([edit]);
      if (join) return join;
      if (!editor.applyEdits([edit], "apply_workspace_edit")) return stale;
      env.pending!.record(mine, c, [edit]);
    }
  } else editor.setValue(merge.merged);
  const version = editor.getDocumentVersion();
  markSeen(turn, version, editor.getValue());
  turn.editCount++;
  return joinParts([
    `Applied with 3-way merge (buffer changed between model read and edit; ${merge.hadConflicts ? "merged with conflicts" : "merged cleanly"}). ${describeMergeResult(merge)} Document version is now ${version}.`,
    TOOL_TEXTS.saveReminder,
    ...(await findings(editor)),
  ]);
}

export const applyWorkspaceEditTool: ToolHandler = async (input, env, turn) => {
  const editor = env.editor;
  if (!editor) return TOOL_TEXTS.editorNotReadyEdits;
  const c = editor.getDocumentVersion();
  const m =
    typeof input.document_version === "number" && Number.isFinite(input.document_version)
      ? Math.floor(input.document_version)
      : undefined;
  if (m !== undefined && m !== c) return mergeRoad(input, env, turn, editor, m, c);
  const raw = input.edits;
  if (!Array.isArray(raw) || raw.length === 0) return TOOL_TEXTS.editsRequired;
  const edits: WorkspaceEdit[] = [];
  for (const e of raw as unknown[]) {
    if (!isObject(e)) return TOOL_TEXTS.editNotObject;
    if (!finiteCoords(e)) {
      return `Invalid range in edit: start_line=${String(e.start_line)}, start_column=${String(e.start_column)}, end_line=${String(e.end_line)}, end_column=${String(e.end_column)}. All must be positive integers.`;
    }
    const edit = toEdit(e);
    if (edit.startLine < 1 || edit.startColumn < 1 || edit.endLine < edit.startLine) {
      return `Invalid range: start_line=${edit.startLine}, start_column=${edit.startColumn}, end_line=${edit.endLine}. Lines must be ≥1 and end_line ≥ start_line.`;
    }
    edits.push(edit);
  }
  const before = editor.getValue();
  const overlap = findOverlap(edits);
  if (overlap) return overlap;
  const recording = !env.autoApply() && env.pending !== null;
  if (recording) {
    const join = env.pending!.checkJoin(edits);
    if (join) return join;
  }
  const warnings: string[] = [];
  if (isInitialized()) {
    const tree = parseScriptCached(before);
    if (tree) {
      for (const e of edits) {
        const w = checkEditRangeBoundary(tree, e.startLine, e.startColumn, e.endLine, e.endColumn);
        if (w) warnings.push(w);
      }
    }
  }
  const ordered = orderBottomUp(edits).map(({ intent: _intent, ...rest }) => rest);
  if (!editor.applyEdits(ordered, "apply_workspace_edit")) return TOOL_TEXTS.outOfBounds;
  turn.editCount++;
  const top = edits.reduce((a, b) => (b.startLine < a.startLine ? b : a));
  editor.revealLineRangeInclusive(top.startLine, top.endLine);
  if (recording) env.pending!.record(before, c, edits);
  const version = editor.getDocumentVersion();
  const after = editor.getValue();
  markSeen(turn, version, after);
  void (env.audit ?? saveDiffRecord)(
    env.sessionId,
    env.script.id,
    before,
    after,
    edits.length,
  ).catch(() => {});
  const n = edits.length;
  return joinParts([
    `Success: applied ${n} ${n === 1 ? "edit" : "edits"}.`,
    m !== undefined
      ? `Document advanced from version ${m} → ${version}.`
      : `Document version is now ${version}.`,
    TOOL_TEXTS.saveReminder,
    ...(await findings(editor)),
    ...warnings,
  ]);
};

export const getFullScriptTool: ToolHandler = async (_input, env, turn) => {
  const text = scriptText(env);
  const parts = [numberLinesClient(text)];
  if (env.editor) {
    const version = env.editor.getDocumentVersion();
    parts.push(`document_version: ${version}`);
    // The model has now read this version: edits against it are current, not stale.
    markSeen(turn, version, text);
  }
  if (isInitialized()) {
    const tree = parseScriptCached(text);
    if (tree) {
      const list = getAllTopLevelFunctions(tree);
      if (list.length > 0) parts.push(`Top-level functions:\n${formatFunctionList(list)}`);
    }
  }
  return parts.join("\n\n");
};

const positiveInt = (v: unknown): number | null => {
  const n = typeof v === "number" ? Math.floor(v) : NaN;
  return Number.isFinite(n) && n >= 1 ? n : null;
};

/** Runs `run` on the parsed script, or answers the parser's fixed texts. */
function withTree(
  env: AssistantToolEnv,
  run: (tree: NonNullable<ReturnType<typeof parseScriptCached>>) => Promise<string> | string,
): Promise<string> | string {
  if (!isInitialized()) return TOOL_TEXTS.parserNotReady;
  const tree = parseScriptCached(scriptText(env));
  if (!tree) return TOOL_TEXTS.parseFailed;
  return run(tree);
}

export const getNodeContextTool: ToolHandler = async (input, env) => {
  const line = positiveInt(input.line);
  const column = positiveInt(input.column);
  if (line === null || column === null) return TOOL_TEXTS.invalidLineColumn;
  return withTree(env, (tree) => {
    const ctx = getStructuralContext(tree, line - 1, column - 1);
    const out = [`Node path: ${ctx.nodePath}`];
    const fn = ctx.enclosingFunction;
    if (fn)
      out.push(
        `Enclosing function: ${fn.name ?? "(anonymous)"} (lines ${fn.startLine}–${fn.endLine})`,
      );
    const block = ctx.enclosingBlock;
    if (block) out.push(`Enclosing block: lines ${block.startLine}–${block.endLine}`);
    return out.join("\n");
  });
};

const currentVersion = (env: AssistantToolEnv) => env.editor?.getDocumentVersion();

function singleEdit(
  env: AssistantToolEnv,
  turn: AssistantTurn,
  edit: WorkspaceEdit,
  documentVersion: unknown,
): Promise<string> {
  const request: ToolInput = {
    edits: [
      {
        start_line: edit.startLine,
        start_column: edit.startColumn,
        end_line: edit.endLine,
        end_column: edit.endColumn,
        new_text: edit.newText,
        intent: edit.intent,
      },
    ],
  };
  if (documentVersion !== undefined) request.document_version = documentVersion;
  return applyWorkspaceEditTool(request, env, turn);
}

const intentOr = (v: unknown, fallback: string) =>
  typeof v === "string" && v !== "" ? v : fallback;
const notFound = (name: string) =>
  `No top-level declaration named "${name}" was found in the script.`;
const noStatement = (line: number) => `No top-level statement found at line ${line}.`;

function replaceWhole(node: SyntaxNode, newText: string, intent: string): WorkspaceEdit {
  return {
    startLine: node.startPosition.row + 1,
    startColumn: node.startPosition.column + 1,
    endLine: node.endPosition.row + 1,
    endColumn: node.endPosition.column + 1,
    newText,
    intent,
  };
}

const insertBefore = (node: SyntaxNode, text: string, intent: string): WorkspaceEdit => {
  const line = node.startPosition.row + 1;
  return {
    startLine: line,
    startColumn: 1,
    endLine: line,
    endColumn: 1,
    newText: `${text}\n`,
    intent,
  };
};

/**
 * Inserts a blank line and the text at the start of the line after the node. When that line
 * holds code, the text gets its own line end too, or it would run into that code.
 */
const insertAfter = (
  node: SyntaxNode,
  text: string,
  intent: string,
  source: string,
): WorkspaceEdit => {
  const line = node.endPosition.row + 2;
  const next = source.split(/\r?\n/)[line - 1];
  return {
    startLine: line,
    startColumn: 1,
    endLine: line,
    endColumn: 1,
    newText: next ? `\n${text}\n` : `\n${text}`,
    intent,
  };
};

export const replaceNodeTool: ToolHandler = async (input, env, turn) => {
  const name = str(input.name);
  if (name === "") return TOOL_TEXTS.replaceNodeName;
  return withTree(env, (tree) => {
    const node = findFunctionByName(tree, name);
    if (!node) return notFound(name);
    return singleEdit(
      env,
      turn,
      replaceWhole(node, str(input.new_text), intentOr(input.intent, `Replace ${name}`)),
      currentVersion(env),
    );
  });
};

/** The anchor a structural insertion names: a refusal text, or its node and its words. */
type Anchor = { refusal: string } | { node: SyntaxNode; label: string };

/** An insertion before or after the node that `find` names. */
function insertion(
  where: "before" | "after",
  find: (input: ToolInput, tree: SyntaxTree) => Anchor,
  precheck: (input: ToolInput) => string | null,
): ToolHandler {
  return async (input, env, turn) => {
    const refused = precheck(input);
    if (refused) return refused;
    return withTree(env, (tree) => {
      const anchor = find(input, tree);
      if ("refusal" in anchor) return anchor.refusal;
      const intent = intentOr(input.intent, `Insert ${where} ${anchor.label}`);
      const text = str(input.text);
      const edit =
        where === "before"
          ? insertBefore(anchor.node, text, intent)
          : insertAfter(anchor.node, text, intent, scriptText(env));
      return singleEdit(env, turn, edit, currentVersion(env));
    });
  };
}

function nodeInsertion(tool: string, where: "before" | "after"): ToolHandler {
  return insertion(
    where,
    (input, tree) => {
      const name = str(input.anchor_name);
      const node = findFunctionByName(tree, name);
      return node ? { node, label: name } : { refusal: notFound(name) };
    },
    (input) => (str(input.anchor_name) === "" ? `${tool} requires a non-empty anchor_name.` : null),
  );
}

export const insertBeforeNodeTool = nodeInsertion("insert_before_node", "before");
export const insertAfterNodeTool = nodeInsertion("insert_after_node", "after");

export const replaceStatementTool: ToolHandler = async (input, env, turn) => {
  const line = positiveInt(input.line);
  if (line === null) return "replace_statement requires a positive integer line number.";
  return withTree(env, (tree) => {
    const node = findOutermostStatementAtLine(tree, line);
    if (!node) return noStatement(line);
    return singleEdit(
      env,
      turn,
      replaceWhole(
        node,
        str(input.new_text),
        intentOr(input.intent, `Replace statement at line ${line}`),
      ),
      currentVersion(env),
    );
  });
};

function statementInsertion(tool: string, where: "before" | "after"): ToolHandler {
  return insertion(
    where,
    (input, tree) => {
      const line = positiveInt(input.line)!;
      const node = findOutermostStatementAtLine(tree, line);
      return node ? { node, label: `statement at line ${line}` } : { refusal: noStatement(line) };
    },
    (input) =>
      positiveInt(input.line) === null ? `${tool} requires a positive integer line number.` : null,
  );
}

export const insertBeforeStatementTool = statementInsertion("insert_before_statement", "before");
export const insertAfterStatementTool = statementInsertion("insert_after_statement", "after");

export const setScriptLinesTool: ToolHandler = async (input, env, turn) => {
  const start = typeof input.start_line === "number" ? Math.floor(input.start_line) : NaN;
  const end = typeof input.end_line === "number" ? Math.floor(input.end_line) : NaN;
  if (!Number.isFinite(start) || !Number.isFinite(end) || start < 1 || end < start) {
    return TOOL_TEXTS.invalidLines;
  }
  const edit: WorkspaceEdit = {
    startLine: start,
    startColumn: 1,
    endLine: end,
    endColumn: 999999,
    newText: str(input.content),
    intent: `Replace lines ${start}–${end}`,
  };
  // The model's own version: a stale one takes the merge road.
  return singleEdit(env, turn, edit, input.document_version);
};

/** Every tool of the engine by the name the model calls it. */
export const ASSISTANT_EDIT_TOOLS: Record<string, ToolHandler> = {
  apply_script_edit: applyScriptEditTool,
  apply_search_replace: applyScriptEditTool,
  apply_workspace_edit: applyWorkspaceEditTool,
  get_full_script: getFullScriptTool,
  get_node_context: getNodeContextTool,
  replace_node: replaceNodeTool,
  insert_before_node: insertBeforeNodeTool,
  insert_after_node: insertAfterNodeTool,
  replace_statement: replaceStatementTool,
  insert_before_statement: insertBeforeStatementTool,
  insert_after_statement: insertAfterStatementTool,
  set_script_lines: setScriptLinesTool,
};
