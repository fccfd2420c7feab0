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
}

declare global {
  interface Window {
    __qvEditorHarness?: EditorHarnessSetup;
    __qvEditor?: ScriptEditorHandle;
    __qvSaved?: string[];
    __qvAssistant?: string[];
  }
}
