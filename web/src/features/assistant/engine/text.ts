// Pure text functions behind the assistant's editing tools: search-and-replace, line/column
// edits of a plain text and the overlap check of a batch.

export const APPLY_SCRIPT_EDIT_MAX_CHUNK = 80_000;

export type MatchMode = "literal" | "normalized_whitespace";

export type ReplacementResult =
  | {
      ok: true;
      /** Offsets of the replaced span in the old text (UTF-16 units, end exclusive). */
      start: number;
      end: number;
      nextSource: string;
      matchIndex: number;
      matchCount: number;
    }
  | { ok: false; error: string };

export interface ApplyScriptEditOptions {
  occurrence?: number;
  matchMode?: MatchMode | string;
}

/** One line/column replacement: 1-based, end exclusive. */
export interface WorkspaceEdit {
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
  newText: string;
  intent?: string;
}

export type TextResult = { ok: true; text: string } | { ok: false; error: string };

interface Span {
  start: number;
  end: number;
}

export function applyScriptEdit(
  source: string,
  search: string,
  replacement: string,
  options: ApplyScriptEditOptions = {},
): ReplacementResult {
  if (
    search.length > APPLY_SCRIPT_EDIT_MAX_CHUNK ||
    replacement.length > APPLY_SCRIPT_EDIT_MAX_CHUNK
  ) {
    return {
      ok: false,
      error: `old_text and new_text must each be at most ${APPLY_SCRIPT_EDIT_MAX_CHUNK} characters.`,
    };
  }
  if (search.length === 0) return { ok: false, error: "old_text must not be empty." };
  return options.matchMode === "normalized_whitespace"
    ? normalizedWhitespaceReplaceCore(source, search, replacement, options.occurrence)
    : literalReplaceCore(source, search, replacement, options.occurrence);
}

export function literalReplaceCore(
  source: string,
  search: string,
  replacement: string,
  occurrence?: number,
): ReplacementResult {
  const spans: Span[] = [];
  let from = 0;
  for (;;) {
    const at = source.indexOf(search, from);
    if (at < 0) break;
    spans.push({ start: at, end: at + search.length });
    from = at + search.length;
  }
  return pickMatch(source, spans, replacement, occurrence);
}

export function escapeRegExp(text: string): string {
  return text.replace(/[\\^$*+?.()|[\]{}]/g, "\\$&");
}

/** Each whitespace run of the search text matches one or more whitespace characters. */
export function buildWhitespaceFlexiblePattern(search: string): RegExp {
  const source = (search.match(/\s+|\S+/gu) ?? [])
    .map((run) => (/^\s/u.test(run) ? "\\s+" : escapeRegExp(run)))
    .join("");
  return new RegExp(source, "gu");
}

export function normalizedWhitespaceReplaceCore(
  source: string,
  search: string,
  replacement: string,
  occurrence?: number,
): ReplacementResult {
  if (!/\S/u.test(search)) {
    return {
      ok: false,
      error:
        "old_text must contain at least one non-whitespace character when match_mode is normalized_whitespace.",
    };
  }
  let pattern: RegExp;
  try {
    pattern = buildWhitespaceFlexiblePattern(search);
  } catch {
    return { ok: false, error: "Could not build pattern from old_text (internal error)." };
  }
  const spans: Span[] = [];
  for (const m of source.matchAll(pattern)) {
    spans.push({ start: m.index, end: m.index + m[0].length });
  }
  return pickMatch(source, spans, replacement, occurrence);
}

function pickMatch(
  source: string,
  spans: Span[],
  replacement: string,
  occurrence: number | undefined,
): ReplacementResult {
  const n = spans.length;
  if (n === 0) return { ok: false, error: "old_text not found in the current script." };
  let index = 1;
  if (occurrence !== undefined) {
    const k = Math.floor(occurrence);
    if (!Number.isFinite(k) || k < 1 || k > n) {
      return { ok: false, error: `occurrence must be between 1 and ${n} (${n} matches found).` };
    }
    index = k;
  } else if (n > 1) {
    return { ok: false, error: `old_text is ambiguous: ${n} matches. Pass occurrence (1..${n}).` };
  }
  const span = spans[index - 1]!;
  return {
    ok: true,
    start: span.start,
    end: span.end,
    nextSource: source.slice(0, span.start) + replacement + source.slice(span.end),
    matchIndex: index,
    matchCount: n,
  };
}

export function lineNumberAtOffset(text: string, offset: number): number {
  let line = 1;
  const stop = Math.min(offset, text.length);
  for (let i = 0; i < stop; i++) if (text.charCodeAt(i) === 10) line++;
  return line;
}

/** Applies the edits in the order given; callers pass them bottom-up. */
export function applyWorkspaceEditsToText(
  text: string,
  edits: readonly WorkspaceEdit[],
): TextResult {
  const eol = text.includes("\r\n") ? "\r\n" : "\n";
  let lines = text.split(/\r?\n/);
  for (const edit of edits) {
    const { startLine, endLine } = edit;
    if (
      startLine < 1 ||
      startLine > lines.length ||
      endLine < startLine ||
      endLine > lines.length
    ) {
      return { ok: false, error: `Edit range out of bounds: lines ${startLine}–${endLine}.` };
    }
    const first = lines[startLine - 1]!;
    const last = lines[endLine - 1]!;
    const before = first.slice(0, Math.max(0, edit.startColumn - 1));
    const after = last.slice(Math.max(0, edit.endColumn - 1));
    const piece = (before + edit.newText + after).split(/\r?\n/);
    lines = [...lines.slice(0, startLine - 1), ...piece, ...lines.slice(endLine)];
  }
  return { ok: true, text: lines.join(eol) };
}

/** Bottom-up order: later positions first, so earlier ones stay valid while applying. */
export function orderBottomUp<T extends Pick<WorkspaceEdit, "startLine" | "startColumn">>(
  edits: readonly T[],
): T[] {
  return [...edits].sort((a, b) => b.startLine - a.startLine || b.startColumn - a.startColumn);
}

export function orderTopDown<T extends Pick<WorkspaceEdit, "startLine" | "startColumn">>(
  edits: readonly T[],
): T[] {
  return [...edits].sort((a, b) => a.startLine - b.startLine || a.startColumn - b.startColumn);
}

type RangeLike = Pick<WorkspaceEdit, "startLine" | "startColumn" | "endLine" | "endColumn">;

/** Null when no two ranges overlap; ranges that only touch do not. */
export function findOverlap(ranges: readonly RangeLike[]): string | null {
  const sorted = orderTopDown(ranges);
  for (let i = 1; i < sorted.length; i++) {
    const a = sorted[i - 1]!;
    const b = sorted[i]!;
    const overlap =
      a.endLine > b.startLine || (a.endLine === b.startLine && a.endColumn > b.startColumn);
    if (overlap) {
      return `Edit ranges overlap: edit targeting line ${a.startLine} col ${a.startColumn} overlaps with edit targeting line ${b.startLine} col ${b.startColumn}.`;
    }
  }
  return null;
}
