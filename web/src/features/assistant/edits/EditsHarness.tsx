// A bare page with the script editor, the suggested-edits bar and the edit confirmation, for
// the browser tests and the benchmark: they drive the engine's tools through
// `window.__qvEdits` once `window.__qvEditor` is there.
import { lazy, Suspense, useMemo, useState } from "react";
import type { ScriptEditorHandle } from "@/features/scripts/editor/ScriptEditor";
import "./harnessApi";
import { PendingEdits } from "../engine/pending";
import { ASSISTANT_EDIT_TOOLS, startTurn, type AssistantTurn } from "../engine/tools";
import { initScriptParser } from "../engine/structure";
import { useEditConfirmation } from "./ApplyScriptEditConfirmDialog";
import { PendingEditsBar } from "./PendingEditBar";

const ScriptEditor = lazy(() => {
  // The language worker's fetch runs beside the editor module's, not after it; should this
  // head start fail, the engine starts the worker itself.
  void import("@/features/scripts/editor/languageWorker").then(
    (w) => w.startLanguageWorker(),
    () => {},
  );
  return import("@/features/scripts/editor/ScriptEditor");
});

const SCRIPT = { id: "edits-harness", body: "" };

export function EditsHarness() {
  const [handle, setHandle] = useState<ScriptEditorHandle | null>(null);
  const { dialog, confirmEdit } = useEditConfirmation();
  const pending = useMemo(
    () => (handle ? new PendingEdits(SCRIPT.id, () => handle) : null),
    [handle],
  );

  if (handle && pending) {
    let autoApply = true;
    let abort = new AbortController();
    let turn: AssistantTurn = startTurn(handle, abort.signal);
    window.__qvEdits ??= {
      startTurn: () => {
        abort = new AbortController();
        turn = startTurn(handle, abort.signal);
      },
      stop: () => abort.abort(),
      run: (tool, input) =>
        ASSISTANT_EDIT_TOOLS[tool]!(
          input,
          {
            editor: handle,
            script: SCRIPT,
            sessionId: null,
            autoApply: () => autoApply,
            confirmEdit,
            pending,
          },
          turn,
        ),
      setAutoApply: (on) => void (autoApply = on),
      initParser: () =>
        initScriptParser().then(
          () => true,
          () => false,
        ),
    };
  }

  return (
    <div className="flex h-full min-h-0 flex-col bg-background text-foreground">
      <PendingEditsBar controller={pending} />
      <div className="min-h-0 flex-1">
        <Suspense fallback={null}>
          <ScriptEditor
            script={SCRIPT}
            onSave={() => undefined}
            onReady={(h) => {
              setHandle(h);
              window.__qvEditor = h;
            }}
          />
        </Suspense>
      </div>
      {dialog}
    </div>
  );
}

export default EditsHarness;
