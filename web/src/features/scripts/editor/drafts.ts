// Unsaved editor text, kept per script in local storage until a save or an edit back to
// the saved text. Storage failures are ignored: a draft is a convenience, never a blocker.

const DRAFT_PREFIX = "quorvanel.editorDraft.";

export function editorDraftKey(scriptId: string): string {
  return DRAFT_PREFIX + scriptId;
}

export function saveEditorDraft(scriptId: string, text: string): void {
  try {
    window.localStorage.setItem(editorDraftKey(scriptId), text);
  } catch {
    // storage full or refused: the text stays in the editor
  }
}

/** The draft of a script, or null when there is none or it cannot be read. */
export function loadEditorDraft(scriptId: string): string | null {
  try {
    return window.localStorage.getItem(editorDraftKey(scriptId));
  } catch {
    return null;
  }
}

export function clearEditorDraft(scriptId: string): void {
  try {
    window.localStorage.removeItem(editorDraftKey(scriptId));
  } catch {
    // nothing to do: a draft that cannot be removed is restored and compared next time
  }
}
