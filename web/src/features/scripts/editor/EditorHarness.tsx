// A bare page holding the script editor and its output, for the browser tests and the
// benchmark: they set `window.__qvEditorHarness` before the page runs and drive the editor
// through `window.__qvEditor`. Only the test pages' build (src/harness) has it.
import { lazy, Suspense, useEffect, useState } from "react";
import { useThemeStore } from "@/stores/theme";
import "./harnessTypes";
import { ScriptOutput } from "../output/ScriptOutput";
import { warmEditorWhenIdle } from "./warmupSchedule";

const ScriptEditor = lazy(() => {
  // The language worker's fetch runs beside the editor module's, not after it; should this
  // head start fail, the engine starts the worker itself.
  void import("./languageWorker").then(
    (w) => w.startLanguageWorker(),
    () => {},
  );
  return import("./ScriptEditor");
});

export function EditorHarness() {
  const setup = window.__qvEditorHarness ?? {};
  const [script] = useState(setup.script ?? { id: "harness", body: "" });
  const setTheme = useThemeStore((s) => s.setTheme);
  const [open, setOpen] = useState(!setup.openLater);
  useEffect(() => {
    // As the application's start does it: the editor opened later finds the warm-up done.
    if (setup.openLater) {
      void warmEditorWhenIdle().then(() => {
        window.__qvEditorWarm = true;
      });
    }
  }, [setup.openLater]);
  const save = (text: string) => {
    if (window.__qvEditorHarness?.saveFails) return Promise.reject(new Error("save refused"));
    (window.__qvSaved ??= []).push(text);
    return Promise.resolve();
  };
  return (
    <div className="flex h-full min-h-0 flex-col bg-background text-foreground">
      <div className="flex h-8 shrink-0 items-center gap-2 border-b px-2 text-xs">
        <button type="button" data-testid="app-light" onClick={() => setTheme("light")}>
          Light
        </button>
        <button type="button" data-testid="app-dark" onClick={() => setTheme("dark")}>
          Dark
        </button>
        {setup.openLater && (
          <button
            type="button"
            data-testid={open ? "close-editor" : "open-editor"}
            onClick={() => {
              if (open) window.__qvEditor = undefined;
              setOpen(!open);
            }}
          >
            {open ? "Close the editor" : "Open the editor"}
          </button>
        )}
      </div>
      <div className="min-h-0 flex-[3]">
        {open && (
          <Suspense fallback={null}>
            <ScriptEditor
              script={script}
              onSave={save}
              onReady={(h) => {
                window.__qvEditor = h;
              }}
            />
          </Suspense>
        )}
      </div>
      <div className="min-h-0 flex-1 border-t">
        <ScriptOutput
          scriptId={script.id}
          scriptName={setup.scriptName ?? "Harness"}
          onAppendToAssistant={
            setup.withAssistant ? (text) => (window.__qvAssistant ??= []).push(text) : undefined
          }
        />
      </div>
    </div>
  );
}

export default EditorHarness;
