// An in-memory stand-in for the script editor's handle, for tests of the engine.
import type { DiffHunk, EngineEditor, HandleEdit } from "../editor";

export interface MemoryEditor extends EngineEditor {
  /** What the user types: changes the text and the version like any edit. */
  type(text: string): void;
  hunks: DiffHunk[];
  removedZones: string[];
  flashes: [number, number][];
  reveals: [number, number][];
  onAccept: ((id: string) => void) | null;
  onReject: ((id: string) => void) | null;
  refuseOffsets: boolean;
}

export function memoryEditor(initial = ""): MemoryEditor {
  let text = initial;
  let version = 1;
  const set = (next: string) => {
    if (next !== text) version++;
    text = next;
  };
  const lineStarts = () => {
    const starts = [0];
    for (let i = 0; i < text.length; i++) if (text[i] === "\n") starts.push(i + 1);
    return starts;
  };
  const offsetOf = (starts: number[], line: number, column: number) => {
    if (line > starts.length) return text.length;
    const start = starts[line - 1]!;
    const end = line < starts.length ? starts[line]! - 1 : text.length;
    const lineEnd = end > start && text[end - 1] === "\r" ? end - 1 : end;
    return Math.min(start + Math.max(column, 1) - 1, lineEnd);
  };
  const ed: MemoryEditor = {
    hunks: [],
    removedZones: [],
    flashes: [],
    reveals: [],
    onAccept: null,
    onReject: null,
    refuseOffsets: false,
    type: (next) => set(next),
    getValue: () => text,
    setValue: (next) => set(next),
    applyEdits(edits: HandleEdit[]) {
      const starts = lineStarts();
      const count = starts.length;
      for (const e of edits) {
        if (
          e.startLine < 1 ||
          e.startLine > count ||
          e.endLine < e.startLine ||
          e.endLine > count + 1
        ) {
          return false;
        }
      }
      const spans = edits
        .map((e) => ({
          from: offsetOf(starts, e.startLine, e.startColumn),
          to: offsetOf(starts, e.endLine, e.endColumn),
          text: e.newText,
        }))
        .sort((a, b) => b.from - a.from);
      let next = text;
      for (const s of spans) next = next.slice(0, s.from) + s.text + next.slice(s.to);
      set(next);
      return true;
    },
    replaceRangeByOffsets(start, end, replacement) {
      if (ed.refuseOffsets || start < 0 || end < start || end > text.length) return false;
      set(text.slice(0, start) + replacement + text.slice(end));
      return true;
    },
    revealOffsets: (a, b) => void ed.reveals.push([a, b]),
    flashOffsets: (a, b) => void ed.flashes.push([a, b]),
    revealLineRangeInclusive: () => {},
    getDocumentVersion: () => version,
    createCheckpoint: () => text,
    addDiffDecorations(hunks, onAccept, onReject) {
      ed.hunks = hunks;
      ed.onAccept = onAccept;
      ed.onReject = onReject;
    },
    removeDiffViewZone: (id) => void ed.removedZones.push(id),
    clearPendingDecorations: () => {
      ed.hunks = [];
    },
    getEditorEngine: () => null,
    getEditorModel: () => null,
  };
  return ed;
}
