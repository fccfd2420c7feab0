// Pending-edit batches: line/column edits the assistant made while auto-apply is off, kept
// against the text they were made on until the user accepts or rejects them.
import {
  applyWorkspaceEditsToText,
  findOverlap,
  orderBottomUp,
  orderTopDown,
  type TextResult,
  type WorkspaceEdit,
} from "./text";
import { threeWayMerge } from "./merge";

export type PendingEditStatus = "pending" | "accepted" | "rejected";

export interface EditRange {
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
}

export interface PendingEdit {
  id: string;
  range: EditRange;
  newText: string;
  intent?: string;
  status: PendingEditStatus;
}

export interface PendingEditBatch {
  batchId: string;
  documentVersion: number;
  preEditSnapshot: string;
  edits: PendingEdit[];
  createdAt: number;
}

export interface EditDecoration {
  editId: string;
  oldText: string;
  newStartLine: number;
  newEndLine: number;
  intent?: string;
}

export const AUTO_APPLY_KEY = "quorvanel.scriptAssistant.autoApplyAiEdits";
export const PENDING_EDITS_KEY_PREFIX = "quorvanel.pendingEdits.";

export function getAutoApplyAiEdits(): boolean {
  try {
    return window.localStorage.getItem(AUTO_APPLY_KEY) !== "false";
  } catch {
    return true;
  }
}

export function setAutoApplyAiEdits(on: boolean): void {
  try {
    window.localStorage.setItem(AUTO_APPLY_KEY, on ? "true" : "false");
  } catch {
    // A switch that cannot be stored reads as on next time.
  }
}

function toPending(edits: readonly WorkspaceEdit[], ids?: readonly string[]): PendingEdit[] {
  return edits.map((e, i) => {
    const edit: PendingEdit = {
      id: ids?.[i] ?? crypto.randomUUID(),
      range: {
        startLine: e.startLine,
        startColumn: e.startColumn,
        endLine: e.endLine,
        endColumn: e.endColumn,
      },
      newText: e.newText,
      status: "pending",
    };
    if (e.intent !== undefined) edit.intent = e.intent;
    return edit;
  });
}

export function createBatch(
  snapshot: string,
  documentVersion: number,
  edits: readonly WorkspaceEdit[],
  ids?: readonly string[],
): PendingEditBatch {
  return {
    batchId: crypto.randomUUID(),
    documentVersion,
    preEditSnapshot: snapshot,
    edits: toPending(edits, ids),
    createdAt: Date.now(),
  };
}

/**
 * Appends edits given against the buffer as it is after the batch's earlier edits. Their
 * ranges are carried back onto the snapshot through those edits, since settling applies every
 * edit to the snapshot. Use `rebaseOntoSnapshot` first to learn whether they can be.
 */
export function mergeBatch(
  batch: PendingEditBatch,
  edits: readonly WorkspaceEdit[],
  ids?: readonly string[],
): PendingEditBatch {
  const rebased = rebaseOntoSnapshot(batch, edits);
  const carried = rebased.ok ? rebased.edits : edits;
  return { ...batch, edits: [...batch.edits, ...toPending(carried, ids)] };
}

const setStatus = (
  batch: PendingEditBatch,
  status: PendingEditStatus,
  which: (e: PendingEdit) => boolean,
): PendingEditBatch => ({
  ...batch,
  edits: batch.edits.map((e) => (e.status === "pending" && which(e) ? { ...e, status } : e)),
});

export const acceptAll = (b: PendingEditBatch) => setStatus(b, "accepted", () => true);
export const rejectAll = (b: PendingEditBatch) => setStatus(b, "rejected", () => true);
export const acceptEdit = (b: PendingEditBatch, id: string) =>
  setStatus(b, "accepted", (e) => e.id === id);
export const rejectEdit = (b: PendingEditBatch, id: string) =>
  setStatus(b, "rejected", (e) => e.id === id);

const count = (b: PendingEditBatch, s: PendingEditStatus) =>
  b.edits.filter((e) => e.status === s).length;
export const acceptedCount = (b: PendingEditBatch) => count(b, "accepted");
export const rejectedCount = (b: PendingEditBatch) => count(b, "rejected");
export const pendingCount = (b: PendingEditBatch) => count(b, "pending");

export function toWorkspaceEdit(e: PendingEdit): WorkspaceEdit {
  return { ...e.range, newText: e.newText };
}

/** Null when no two edits of the batch overlap, else the message for the model. */
export function validateBatchRanges(batch: PendingEditBatch): string | null {
  return findOverlap(batch.edits.map((e) => e.range));
}

/** The snapshot with the chosen edits applied, bottom-up. */
export function applyBatchEdits(
  batch: PendingEditBatch,
  which: (e: PendingEdit) => boolean = () => true,
): TextResult {
  return applyWorkspaceEditsToText(
    batch.preEditSnapshot,
    orderBottomUp(batch.edits.filter(which).map(toWorkspaceEdit)),
  );
}

/**
 * The buffer text after settling: the batch's rejected edits are taken back out of the
 * current buffer, keeping whatever the user typed meanwhile. Null when that cannot be done.
 */
export function settleText(batch: PendingEditBatch, current: string): string | null {
  const all = applyBatchEdits(batch);
  const accepted = applyBatchEdits(batch, (e) => e.status === "accepted");
  if (!all.ok || !accepted.ok) return null;
  const merged = threeWayMerge(all.text, accepted.text, current);
  return merged.ok && !merged.hadConflicts ? merged.merged : null;
}

export function computePerEditDecorations(
  snapshot: string,
  edits: readonly PendingEdit[],
): EditDecoration[] {
  const lines = snapshot.split("\n");
  let offset = 0;
  const out: EditDecoration[] = [];
  const ordered = orderTopDown(edits.map((e) => ({ ...e.range, edit: e })));
  for (const edit of ordered) {
    const { startLine, startColumn, endColumn } = edit;
    const text = edit.edit.newText;
    // Whole lines put in before a line (what the insert-before tools make) leave the line at
    // the range's end as it was: it is not covered, and the new lines push it down.
    const wholeLines = startColumn === 1 && endColumn === 1 && text.endsWith("\n");
    const endLine = wholeLines ? edit.endLine - 1 : edit.endLine;
    const covered = lines.slice(Math.max(0, startLine - 1), Math.max(0, endLine));
    const oldText = covered.length === 0 ? "" : covered.join("\n") + "\n";
    const n = text.split("\n").length - 1;
    const occupied = text.endsWith("\n") ? n : n + 1;
    const newStartLine = startLine + offset;
    const decoration: EditDecoration = {
      editId: edit.edit.id,
      oldText,
      newStartLine,
      newEndLine: newStartLine + occupied - 1,
    };
    if (edit.edit.intent !== undefined) decoration.intent = edit.edit.intent;
    out.push(decoration);
    offset += occupied - (endLine - startLine + 1);
  }
  return out;
}

export function saveBatch(scriptId: string, batch: PendingEditBatch): void {
  try {
    window.localStorage.setItem(PENDING_EDITS_KEY_PREFIX + scriptId, JSON.stringify(batch));
  } catch {
    // Storage failures are ignored: the batch lives on in the panel.
  }
}

export function loadBatch(scriptId: string): PendingEditBatch | null {
  try {
    const raw = window.localStorage.getItem(PENDING_EDITS_KEY_PREFIX + scriptId);
    if (raw === null) return null;
    const value = JSON.parse(raw) as Partial<PendingEditBatch> | null;
    if (
      !value ||
      typeof value !== "object" ||
      typeof value.batchId !== "string" ||
      value.batchId === "" ||
      !Array.isArray(value.edits) ||
      typeof value.preEditSnapshot !== "string"
    ) {
      return null;
    }
    return value as PendingEditBatch;
  } catch {
    return null;
  }
}

export function clearBatch(scriptId: string): void {
  try {
    window.localStorage.removeItem(PENDING_EDITS_KEY_PREFIX + scriptId);
  } catch {
    // Nothing to do.
  }
}

// ---- carrying ranges back onto the snapshot ----

interface Lines {
  starts: number[];
  lengths: number[];
}

function indexLines(text: string): Lines {
  const starts: number[] = [];
  const lengths: number[] = [];
  const re = /\r?\n/g;
  let from = 0;
  for (const m of text.matchAll(re)) {
    starts.push(from);
    lengths.push(m.index - from);
    from = m.index + m[0].length;
  }
  starts.push(from);
  lengths.push(text.length - from);
  return { starts, lengths };
}

function toOffset(lines: Lines, line: number, column: number): number {
  const i = Math.min(Math.max(line, 1), lines.starts.length) - 1;
  return lines.starts[i]! + Math.min(Math.max(column, 1) - 1, lines.lengths[i]!);
}

function toPosition(lines: Lines, offset: number): { line: number; column: number } {
  let lo = 0;
  let hi = lines.starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (lines.starts[mid]! <= offset) lo = mid;
    else hi = mid - 1;
  }
  return { line: lo + 1, column: offset - lines.starts[lo]! + 1 };
}

export type RebaseResult = { ok: true; edits: WorkspaceEdit[] } | { ok: false; error: string };

/**
 * Carries edits given against the buffer after the batch's edits back onto its snapshot.
 * An edit that starts or ends inside text an earlier edit inserted cannot be carried.
 */
export function rebaseOntoSnapshot(
  batch: PendingEditBatch,
  edits: readonly WorkspaceEdit[],
): RebaseResult {
  if (batch.edits.length === 0) return { ok: true, edits: [...edits] };
  const after = applyBatchEdits(batch);
  if (!after.ok) return { ok: false, error: after.error };
  const snapLines = indexLines(batch.preEditSnapshot);
  const afterLines = indexLines(after.text);
  // The earlier edits as snapshot spans with the span their text takes in the later buffer.
  const eol = batch.preEditSnapshot.includes("\r\n") ? "\r\n" : "\n";
  let shift = 0;
  const regions = orderTopDown(batch.edits.map((e) => ({ ...e.range, e }))).map((r) => {
    const start = toOffset(snapLines, r.startLine, r.startColumn);
    const end = toOffset(snapLines, r.endLine, r.endColumn);
    const newLength = r.e.newText.split(/\r?\n/).join(eol).length;
    const region = { start, end, newStart: start + shift, newEnd: start + shift + newLength, r };
    shift += newLength - (end - start);
    return region;
  });
  const map = (p: number, side: "start" | "end"): number | null => {
    let d = 0;
    for (const g of regions) {
      if (p < g.newStart) return p - d;
      if (p === g.newStart && p === g.newEnd) return side === "start" ? g.end : g.start;
      if (p === g.newStart) return g.start;
      if (p < g.newEnd) return null;
      if (p === g.newEnd) return g.end;
      d = g.newEnd - g.end;
    }
    return p - d;
  };
  const out: WorkspaceEdit[] = [];
  for (const edit of edits) {
    const a = toOffset(afterLines, edit.startLine, edit.startColumn);
    const b = toOffset(afterLines, edit.endLine, edit.endColumn);
    const from = map(a, "start");
    let to = map(b, "end");
    if (a === b && from !== null) to = from;
    if (from === null || to === null || to < from) {
      const hit = regions.find(
        (g) => (a > g.newStart && a < g.newEnd) || (b > g.newStart && b < g.newEnd),
      );
      const at = hit
        ? toPosition(afterLines, hit.newStart)
        : { line: edit.startLine, column: edit.startColumn };
      return {
        ok: false,
        error: `Edit ranges overlap: edit targeting line ${at.line} col ${at.column} overlaps with edit targeting line ${edit.startLine} col ${edit.startColumn}.`,
      };
    }
    const s = toPosition(snapLines, from);
    const e = toPosition(snapLines, to);
    const carried: WorkspaceEdit = {
      startLine: s.line,
      startColumn: s.column,
      endLine: e.line,
      endColumn: e.column,
      newText: edit.newText,
    };
    if (edit.intent !== undefined) carried.intent = edit.intent;
    out.push(carried);
  }
  return { ok: true, edits: out };
}

/** Null when edits already carried onto the snapshot overlap none of the batch's. */
export function findOverlapInBatch(
  batch: PendingEditBatch,
  carried: readonly WorkspaceEdit[],
): string | null {
  return findOverlap([...batch.edits.map((e) => e.range), ...carried]);
}
