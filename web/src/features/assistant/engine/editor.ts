// What the engine needs of the script editor's handle. The editor's own handle satisfies it.
import type { ValidationEngine, ValidationModel } from "./validation";

export interface HandleEdit {
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
  newText: string;
}

export interface DiffHunk {
  oldText: string;
  newStartLine: number;
  newEndLine: number;
  editId?: string;
}

export interface EngineEditor {
  getValue(): string;
  setValue(text: string): void;
  applyEdits(edits: HandleEdit[], label?: string): boolean;
  replaceRangeByOffsets(start: number, end: number, text: string): boolean;
  revealOffsets(start: number, end: number): void;
  flashOffsets(start: number, end: number): void;
  revealLineRangeInclusive(startLine: number, endLine: number): void;
  getDocumentVersion(): number;
  createCheckpoint(): string;
  addDiffDecorations(
    hunks: DiffHunk[],
    onAccept: (editId: string) => void,
    onReject: (editId: string) => void,
  ): void;
  removeDiffViewZone(editId: string): void;
  clearPendingDecorations(): void;
  getEditorEngine(): unknown;
  getEditorModel(): unknown;
}

export function validationParts(editor: EngineEditor): {
  engine: ValidationEngine | null;
  model: ValidationModel | null;
} {
  return {
    engine: (editor.getEditorEngine() as ValidationEngine | null) ?? null,
    model: (editor.getEditorModel() as ValidationModel | null) ?? null,
  };
}
