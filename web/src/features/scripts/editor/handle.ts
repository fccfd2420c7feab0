// The operations through which the scripts page and the assistant read and change the
// editor's text. Lines and columns count from 1, offsets from 0; every operation is inert
// (and answers "", null, false or 0) until the editor exists.
import type { EditorEngine, monaco } from "./engineTypes";

type CodeEditor = monaco.editor.IStandaloneCodeEditor;
type TextModel = monaco.editor.ITextModel;

export interface LineEdit {
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
  newText: string;
}

export interface SelectionInfo {
  text: string;
  startLine: number;
  endLine: number;
}

export interface SelectionRange {
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
}

export interface DiffHunk {
  oldText?: string | null;
  newStartLine: number;
  newEndLine: number;
  editId?: string;
}

export interface ScriptEditorHandle {
  getValue(): string;
  setValue(text: string): void;
  applyEdits(edits: readonly LineEdit[], label?: string): boolean;
  getSelection(): SelectionInfo | null;
  getSelectionRange(): SelectionRange | null;
  setSelectionRange(
    startLine: number,
    startColumn: number,
    endLine: number,
    endColumn: number,
  ): void;
  insertAtCursor(text: string): void;
  replaceSelection(text: string): void;
  replaceAll(text: string): void;
  replaceRangeByOffsets(start: number, end: number, text: string): boolean;
  revealOffsets(start: number, end: number): void;
  flashOffsets(start: number, end: number): void;
  revealLineRangeInclusive(startLine: number, endLine: number): void;
  flashLineRangeInclusive(startLine: number, endLine: number): void;
  replaceLinesInclusive(startLine: number, endLine: number, text: string): boolean;
  focus(): void;
  getDocumentVersion(): number;
  createCheckpoint(): string;
  restoreCheckpoint(text: string): void;
  addDiffDecorations(
    hunks: readonly DiffHunk[],
    onAccept: (editId: string) => void,
    onReject: (editId: string) => void,
  ): void;
  removeDiffViewZone(editId: string): void;
  clearPendingDecorations(): void;
  getEditorEngine(): EditorEngine | null;
  getEditorModel(): TextModel | null;
  /**
   * Saves the editor text as Ctrl+S does; resolves true once the save function succeeded.
   * The page's own save button calls this, so a failed save keeps the draft either way.
   */
  save(): Promise<boolean>;
}

export const FLASH_MS = 1500;
const ADDED_RULER_COLOR = "rgba(35, 134, 54, 0.6)";

export interface Live {
  editor: CodeEditor;
  engine: EditorEngine;
  model: TextModel;
}

/** The removed lines of a hunk: one trailing line break dropped, then split at breaks. */
export function removedLines(oldText: string | null | undefined): string[] {
  if (!oldText) return [];
  const text = oldText.replace(/\r?\n$/, "");
  return text.split(/\r?\n/);
}

/** Whether [start, end) lies within a text of that length. */
export function validOffsets(start: number, end: number, length: number): boolean {
  return start >= 0 && end >= start && end <= length;
}

/** The line range to act on, or null: start within the text, end not before it, clamped. */
export function clampLineRange(
  startLine: number,
  endLine: number,
  lineCount: number,
): { startLine: number; endLine: number } | null {
  if (startLine < 1 || startLine > lineCount || endLine < startLine) return null;
  return { startLine, endLine: Math.min(endLine, lineCount) };
}

/** Whether every edit lies within the text; the line after the last may be an end. */
export function validEdits(edits: readonly LineEdit[], lineCount: number): boolean {
  return edits.every(
    (e) =>
      e.startLine >= 1 &&
      e.startLine <= lineCount &&
      e.endLine >= e.startLine &&
      e.endLine <= lineCount + 1,
  );
}

/** The state behind one handle: flash and diff decorations, zones, and their timers. */
export class EditorHandleState {
  private flashIds: string[] = [];
  private flashTimer: ReturnType<typeof setTimeout> | undefined;
  private diffIds: string[] = [];
  private diffIdsByEdit = new Map<string, string[]>();
  private zoneIds: string[] = [];
  private zoneByEdit = new Map<string, string>();

  private current: Live | null = null;
  private saveText: () => Promise<boolean> = () => Promise.resolve(false);

  /** The editor once it exists; null before and after. */
  live(): Live | null {
    return this.current;
  }

  attach(live: Live | null): void {
    this.current = live;
  }

  /** The editor view's save, which the handle's `save` runs. */
  setSaver(save: () => Promise<boolean>): void {
    this.saveText = save;
  }

  dispose(): void {
    clearTimeout(this.flashTimer);
    this.current = null;
  }

  private wholeRange(l: Live) {
    return l.model.getFullModelRange();
  }

  private replaceWhole(text: string, label: string): void {
    const l = this.live();
    if (!l) return;
    // An edit rather than a reset, so undo can return to the text before.
    l.editor.pushUndoStop();
    l.editor.executeEdits(label, [{ range: this.wholeRange(l), text, forceMoveMarkers: true }]);
    l.editor.pushUndoStop();
  }

  private offsetRange(l: Live, start: number, end: number) {
    const a = l.model.getPositionAt(start);
    const b = l.model.getPositionAt(end);
    return new l.engine.Range(a.lineNumber, a.column, b.lineNumber, b.column);
  }

  private lineRange(l: Live, startLine: number, endLine: number) {
    const r = clampLineRange(startLine, endLine, l.model.getLineCount());
    if (!r) return null;
    return new l.engine.Range(r.startLine, 1, r.endLine, l.model.getLineMaxColumn(r.endLine));
  }

  private flash(l: Live, range: monaco.IRange): void {
    // Each highlight keeps its own full time: a newer flash cancels the older removal.
    clearTimeout(this.flashTimer);
    this.flashIds = l.editor.deltaDecorations(this.flashIds, [
      { range, options: { className: "qv-flash", stickiness: 1 } },
    ]);
    this.flashTimer = setTimeout(() => {
      const now = this.live();
      if (now) this.flashIds = now.editor.deltaDecorations(this.flashIds, []);
      else this.flashIds = [];
    }, FLASH_MS);
  }

  private replaceSelectionWith(text: string): void {
    const l = this.live();
    if (!l) return;
    const sel = l.editor.getSelection();
    if (!sel) return;
    l.editor.executeEdits("assistant", [{ range: sel, text, forceMoveMarkers: true }]);
  }

  private removeZones(l: Live | null, ids: readonly string[]): void {
    if (!l || ids.length === 0) return;
    l.editor.changeViewZones((acc) => ids.forEach((id) => acc.removeZone(id)));
  }

  private clearDiff(): void {
    const l = this.live();
    if (l) l.editor.deltaDecorations(this.diffIds, []);
    this.removeZones(l, this.zoneIds);
    this.diffIds = [];
    this.zoneIds = [];
    this.diffIdsByEdit.clear();
    this.zoneByEdit.clear();
  }

  private zoneNode(
    l: Live,
    lines: readonly string[],
    editId: string | undefined,
    onAccept: (id: string) => void,
    onReject: (id: string) => void,
  ): HTMLElement {
    const opt = l.engine.editor.EditorOption;
    const lineHeight = l.editor.getOption(opt.lineHeight);
    const root = document.createElement("div");
    root.className = "qv-diff-zone";
    root.style.fontFamily = l.editor.getOption(opt.fontFamily);
    root.style.fontSize = `${l.editor.getOption(opt.fontSize)}px`;
    root.style.lineHeight = `${lineHeight}px`;
    if (editId !== undefined) {
      const bar = document.createElement("div");
      bar.className = "qv-diff-toolbar";
      bar.style.height = `${lineHeight}px`;
      for (const [label, fn, kind] of [
        ["Accept", onAccept, "accept"],
        ["Reject", onReject, "reject"],
      ] as const) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = label;
        b.className = `qv-diff-button qv-diff-${kind}`;
        b.tabIndex = -1;
        // Neither the caret nor the focus may move: the editor never sees the press.
        const swallow = (e: Event) => {
          e.preventDefault();
          e.stopPropagation();
        };
        b.addEventListener("pointerdown", swallow);
        b.addEventListener("mousedown", swallow);
        b.addEventListener("click", (e) => {
          swallow(e);
          fn(editId);
        });
        bar.appendChild(b);
      }
      root.appendChild(bar);
    }
    for (const line of lines) {
      const row = document.createElement("div");
      row.className = "qv-diff-removed";
      row.style.height = `${lineHeight}px`;
      row.textContent = line === "" ? " " : line;
      root.appendChild(row);
    }
    return root;
  }

  handle(): ScriptEditorHandle {
    const live = () => this.current;
    return {
      getValue: () => live()?.model.getValue() ?? "",
      setValue: (text) => this.replaceWhole(text, "set_value"),
      applyEdits: (edits, label = "apply_workspace_edit") => {
        const l = live();
        if (!l || !validEdits(edits, l.model.getLineCount())) return false;
        l.editor.pushUndoStop();
        l.editor.executeEdits(
          label,
          edits.map((e) => ({
            range: new l.engine.Range(e.startLine, e.startColumn, e.endLine, e.endColumn),
            text: e.newText,
            forceMoveMarkers: true,
          })),
        );
        l.editor.pushUndoStop();
        return true;
      },
      getSelection: () => {
        const l = live();
        const sel = l?.editor.getSelection();
        if (!l || !sel) return null;
        return {
          text: l.model.getValueInRange(sel),
          startLine: sel.startLineNumber,
          endLine: sel.endLineNumber,
        };
      },
      getSelectionRange: () => {
        const sel = live()?.editor.getSelection();
        if (!sel) return null;
        return {
          startLine: sel.startLineNumber,
          startColumn: sel.startColumn,
          endLine: sel.endLineNumber,
          endColumn: sel.endColumn,
        };
      },
      setSelectionRange: (startLine, startColumn, endLine, endColumn) => {
        const l = live();
        if (!l) return;
        const range = new l.engine.Range(startLine, startColumn, endLine, endColumn);
        l.editor.setSelection(range);
        l.editor.revealRangeInCenter(range);
        l.editor.focus();
      },
      insertAtCursor: (text) => this.replaceSelectionWith(text),
      replaceSelection: (text) => this.replaceSelectionWith(text),
      replaceAll: (text) => this.replaceWhole(text, "replace_all"),
      replaceRangeByOffsets: (start, end, text) => {
        const l = live();
        if (!l || !validOffsets(start, end, l.model.getValueLength())) return false;
        l.editor.executeEdits("apply_script_edit", [
          { range: this.offsetRange(l, start, end), text, forceMoveMarkers: true },
        ]);
        return true;
      },
      revealOffsets: (start, end) => {
        const l = live();
        if (!l || !validOffsets(start, end, l.model.getValueLength())) return;
        l.editor.revealRangeInCenter(this.offsetRange(l, start, end));
      },
      flashOffsets: (start, end) => {
        const l = live();
        if (!l || !validOffsets(start, end, l.model.getValueLength())) return;
        this.flash(l, this.offsetRange(l, start, end));
      },
      revealLineRangeInclusive: (startLine, endLine) => {
        const l = live();
        const range = l && this.lineRange(l, startLine, endLine);
        if (l && range) l.editor.revealRangeInCenter(range);
      },
      flashLineRangeInclusive: (startLine, endLine) => {
        const l = live();
        const range = l && this.lineRange(l, startLine, endLine);
        if (l && range) this.flash(l, range);
      },
      replaceLinesInclusive: (startLine, endLine, text) => {
        const l = live();
        const range = l && this.lineRange(l, startLine, endLine);
        if (!l || !range) return false;
        l.editor.executeEdits("set_script_lines", [{ range, text, forceMoveMarkers: true }]);
        return true;
      },
      focus: () => live()?.editor.focus(),
      getDocumentVersion: () => live()?.model.getAlternativeVersionId() ?? 0,
      createCheckpoint: () => live()?.model.getValue() ?? "",
      restoreCheckpoint: (text) => this.replaceWhole(text, "restore_checkpoint"),
      addDiffDecorations: (hunks, onAccept, onReject) => {
        const l = live();
        if (!l) return;
        this.clearDiff();
        const lineCount = l.model.getLineCount();
        const decorations: { editId?: string; deco: monaco.editor.IModelDeltaDecoration }[] = [];
        for (const h of hunks) {
          if (h.newEndLine < h.newStartLine) continue;
          const last = Math.min(h.newEndLine, lineCount);
          decorations.push({
            editId: h.editId,
            deco: {
              range: new l.engine.Range(h.newStartLine, 1, last, l.model.getLineMaxColumn(last)),
              options: {
                isWholeLine: true,
                className: "qv-diff-added",
                overviewRuler: {
                  color: ADDED_RULER_COLOR,
                  position: l.engine.editor.OverviewRulerLane.Right,
                },
              },
            },
          });
        }
        this.diffIds = l.editor.deltaDecorations(
          [],
          decorations.map((d) => d.deco),
        );
        decorations.forEach((d, i) => {
          if (d.editId === undefined) return;
          const ids = this.diffIdsByEdit.get(d.editId) ?? [];
          ids.push(this.diffIds[i]!);
          this.diffIdsByEdit.set(d.editId, ids);
        });
        const lineHeight = l.editor.getOption(l.engine.editor.EditorOption.lineHeight);
        l.editor.changeViewZones((acc) => {
          for (const h of hunks) {
            const lines = removedLines(h.oldText);
            if (lines.length === 0 && h.editId === undefined) continue;
            const rows = lines.length + (h.editId !== undefined ? 1 : 0);
            const id = acc.addZone({
              afterLineNumber: Math.max(0, h.newStartLine - 1),
              heightInPx: rows * lineHeight,
              domNode: this.zoneNode(l, lines, h.editId, onAccept, onReject),
              suppressMouseDown: true,
            });
            this.zoneIds.push(id);
            if (h.editId !== undefined) this.zoneByEdit.set(h.editId, id);
          }
        });
      },
      removeDiffViewZone: (editId) => {
        const l = live();
        const zone = this.zoneByEdit.get(editId);
        if (zone !== undefined) {
          this.removeZones(l, [zone]);
          this.zoneIds = this.zoneIds.filter((z) => z !== zone);
          this.zoneByEdit.delete(editId);
        }
        const ids = this.diffIdsByEdit.get(editId);
        if (ids) {
          l?.editor.deltaDecorations(ids, []);
          this.diffIds = this.diffIds.filter((d) => !ids.includes(d));
          this.diffIdsByEdit.delete(editId);
        }
      },
      clearPendingDecorations: () => this.clearDiff(),
      getEditorEngine: () => live()?.engine ?? null,
      getEditorModel: () => live()?.model ?? null,
      save: () => this.saveText(),
    };
  }
}
