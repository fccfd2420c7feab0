// What the editor's harness page reads before it runs and what it publishes, shared by the
// page and the browser tests that drive it.
import type { ScriptEditorHandle } from "./handle";

export interface EditorHarnessSetup {
  script?: { id: string; body: string | null };
  scriptName?: string;
  /** The next saves fail while this is true. */
  saveFails?: boolean;
  /** Gives the output its assistant hand-over. */
  withAssistant?: boolean;
  /**
   * The editor mounts only when "open-editor" is pressed ("close-editor" removes it again),
   * and the warm-up the application runs at its start runs; `__qvEditorWarm` tells when that
   * is done.
   */
  openLater?: boolean;
}

declare global {
  interface Window {
    __qvEditorHarness?: EditorHarnessSetup;
    __qvEditor?: ScriptEditorHandle;
    __qvSaved?: string[];
    __qvAssistant?: string[];
    __qvEditorWarm?: boolean;
  }
}
