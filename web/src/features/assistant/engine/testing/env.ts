// A tool environment around the in-memory editor.
import { PendingEdits } from "../pending";
import { startTurn, type AssistantToolEnv, type AssistantTurn } from "../tools";
import { memoryEditor, type MemoryEditor } from "./memoryEditor";

export interface TestEnv {
  editor: MemoryEditor;
  env: AssistantToolEnv;
  turn: AssistantTurn;
  abort: AbortController;
  audits: { sessionId: string | null | undefined; before: string; after: string; count: number }[];
  confirms: { before: string; after: string }[];
  /** What the confirmation dialog answers. */
  answer: (yes: boolean) => void;
  setAutoApply: (on: boolean) => void;
}

export function testEnv(
  text: string,
  options: { autoApply?: boolean; body?: string } = {},
): TestEnv {
  const editor = memoryEditor(text);
  let autoApply = options.autoApply ?? true;
  const abort = new AbortController();
  const audits: TestEnv["audits"] = [];
  const confirms: TestEnv["confirms"] = [];
  let resolveConfirm: ((yes: boolean) => void) | null = null;
  const env: AssistantToolEnv = {
    editor,
    script: { id: "s1", body: options.body ?? text },
    sessionId: "chat-1",
    autoApply: () => autoApply,
    confirmEdit: (before, after) => {
      confirms.push({ before, after });
      return new Promise((resolve) => (resolveConfirm = resolve));
    },
    pending: new PendingEdits("s1", () => editor),
    audit: async (sessionId, _scriptId, before, after, count) => {
      audits.push({ sessionId, before, after, count });
    },
  };
  return {
    editor,
    env,
    turn: startTurn(editor, abort.signal),
    abort,
    audits,
    confirms,
    answer: (yes) => resolveConfirm?.(yes),
    setAutoApply: (on) => (autoApply = on),
  };
}
