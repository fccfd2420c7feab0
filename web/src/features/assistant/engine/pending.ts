// The panel's current pending batch: recording, deciding, settling, restoring after a reload.
import {
  acceptAll,
  acceptEdit,
  applyBatchEdits,
  clearBatch,
  computePerEditDecorations,
  createBatch,
  findOverlapInBatch,
  loadBatch,
  mergeBatch,
  pendingCount,
  rebaseOntoSnapshot,
  rejectAll,
  rejectEdit,
  saveBatch,
  settleText,
  type EditDecoration,
  type PendingEditBatch,
} from "./batch";
import type { EngineEditor } from "./editor";
import type { WorkspaceEdit } from "./text";

export interface PendingEditsState {
  batch: PendingEditBatch | null;
  decorations: EditDecoration[];
}

/** How long a settled batch stays on the bar before the panel forgets it. */
export const FORGET_SETTLED_MS = 300;
export const RESTORE_RETRY_MS = 100;
export const RESTORE_ATTEMPTS = 30;

export class PendingEdits {
  private state: PendingEditsState = { batch: null, decorations: [] };
  private readonly listeners = new Set<() => void>();
  private forgetTimer: ReturnType<typeof setTimeout> | null = null;
  private restoreTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly scriptId: string,
    private readonly editor: () => EngineEditor | null,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): PendingEditsState => this.state;

  get batch(): PendingEditBatch | null {
    return this.state.batch;
  }

  /** The batch new edits join: a settled one still on the bar is done with. */
  private get open(): PendingEditBatch | null {
    const batch = this.state.batch;
    return batch && pendingCount(batch) > 0 ? batch : null;
  }

  private set(batch: PendingEditBatch | null, decorations: EditDecoration[]): void {
    this.state = { batch, decorations };
    if (batch && batch.edits.length > 0) saveBatch(this.scriptId, batch);
    for (const l of this.listeners) l();
  }

  private show(batch: PendingEditBatch): void {
    const decorations = computePerEditDecorations(batch.preEditSnapshot, batch.edits);
    this.editor()?.addDiffDecorations(
      decorations.filter((d) => batch.edits.find((e) => e.id === d.editId)?.status === "pending"),
      (id) => this.accept(id),
      (id) => this.reject(id),
    );
    this.set(batch, decorations);
  }

  /**
   * Null when edits given against the buffer now can join the current batch, else the
   * message for the model. Called before they are applied, so a refusal changes nothing.
   */
  checkJoin(edits: readonly WorkspaceEdit[]): string | null {
    const batch = this.open;
    if (!batch) return null;
    const rebased = rebaseOntoSnapshot(batch, edits);
    if (!rebased.ok) return rebased.error;
    return findOverlapInBatch(batch, rebased.edits);
  }

  /** Records edits already applied to the buffer; `before` is the text they were made on. */
  record(before: string, documentVersion: number, edits: readonly WorkspaceEdit[]): void {
    this.cancelForget();
    const current = this.open;
    const batch = current
      ? mergeBatch(current, edits)
      : createBatch(before, documentVersion, edits);
    this.show(batch);
  }

  accept(id: string): void {
    this.decide(id, acceptEdit);
  }

  reject(id: string): void {
    this.decide(id, rejectEdit);
  }

  private decide(id: string, how: typeof acceptEdit): void {
    const batch = this.open;
    if (!batch) return;
    const next = how(batch, id);
    this.editor()?.removeDiffViewZone(id);
    if (pendingCount(next) === 0) this.settle(next);
    else this.set(next, this.state.decorations);
  }

  acceptAll(): void {
    if (this.open) this.settle(acceptAll(this.open));
  }

  rejectAll(): void {
    if (this.open) this.settle(rejectAll(this.open));
  }

  /** Takes the rejected edits back out of the buffer, keeping what the user typed since. */
  private settle(batch: PendingEditBatch): void {
    const editor = this.editor();
    if (editor) {
      const text = settleText(batch, editor.getValue());
      if (text !== null && text !== editor.getValue()) editor.setValue(text);
      editor.clearPendingDecorations();
    }
    clearBatch(this.scriptId);
    this.state = { batch, decorations: [] };
    for (const l of this.listeners) l();
    this.cancelForget();
    this.forgetTimer = setTimeout(() => {
      this.forgetTimer = null;
      if (this.state.batch === batch) this.set(null, []);
    }, FORGET_SETTLED_MS);
  }

  /** Stop: the panel forgets the batch; the editor's marks and the stored batch stay. */
  forget(): void {
    this.cancelForget();
    this.set(null, []);
  }

  /** Revert to an earlier message: everything about the batch goes before the buffer is set. */
  discardForRevert(): void {
    this.editor()?.clearPendingDecorations();
    clearBatch(this.scriptId);
    this.forget();
  }

  /**
   * Picks up a stored batch after a reload. `draft` is the editor's unsaved text of the
   * script, if any.
   */
  restore(savedBody: string, draft: string | null): void {
    const batch = loadBatch(this.scriptId);
    if (!batch) return;
    const result = applyBatchEdits(batch);
    if (!result.ok || result.text === savedBody) {
      clearBatch(this.scriptId);
      return;
    }
    const text = draft ?? result.text;
    let attempts = 0;
    const attempt = () => {
      this.restoreTimer = null;
      const editor = this.editor();
      if (editor) {
        editor.setValue(text);
        this.show(batch);
        return;
      }
      if (++attempts < RESTORE_ATTEMPTS) this.restoreTimer = setTimeout(attempt, RESTORE_RETRY_MS);
    };
    attempt();
  }

  /** Leaving the script: stop waiting for its editor. */
  dispose(): void {
    if (this.restoreTimer) clearTimeout(this.restoreTimer);
    this.restoreTimer = null;
    this.cancelForget();
    this.listeners.clear();
  }

  private cancelForget(): void {
    if (this.forgetTimer) clearTimeout(this.forgetTimer);
    this.forgetTimer = null;
  }
}
