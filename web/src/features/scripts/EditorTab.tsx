// The editor tab: the script's editor (loaded when first needed) above its output, in the
// resizable layout. The side slot beside the editor takes the assistant.
import { lazy, Suspense, type ReactNode, type Ref } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptRecord } from "@/api/scripts";
import { EditorLayout } from "./EditorLayout";
import type { ScriptEditorHandle } from "./editor/ScriptEditor";
import { ScriptOutput } from "./output/ScriptOutput";

const ScriptEditor = lazy(() => {
  // The language worker's fetch runs beside the editor module's, not after it; should this
  // head start fail, the engine starts the worker itself.
  void import("./editor/languageWorker").then(
    (w) => w.startLanguageWorker(),
    () => {},
  );
  return import("./editor/ScriptEditor");
});

interface EditorTabProps {
  script: ScriptRecord;
  visible: boolean;
  declarations: string | undefined;
  /** Rejects when the text was not stored, so the editor keeps its draft. */
  onSave: (body: string) => Promise<void>;
  editorRef: Ref<ScriptEditorHandle>;
  /** The panel beside the editor; the editor takes the whole width without one. */
  side?: ReactNode;
  onAppendToAssistant?: (text: string) => void;
}

export function EditorTab({
  script,
  visible,
  declarations,
  onSave,
  editorRef,
  side,
  onAppendToAssistant,
}: EditorTabProps) {
  const { t } = useTranslation();
  return (
    <EditorLayout
      editor={
        <Suspense
          fallback={
            <p className="grid h-full place-items-center text-xs text-muted-foreground">
              {t("scripts.editorLoading")}
            </p>
          }
        >
          <ScriptEditor
            ref={editorRef}
            script={{ id: script.id, body: script.body }}
            onSave={onSave}
            declarations={declarations}
            className="h-full"
          />
        </Suspense>
      }
      side={side}
      output={
        <ScriptOutput
          scriptId={script.id}
          visible={visible}
          scriptName={script.name ?? t("scripts.unnamed")}
          onAppendToAssistant={onAppendToAssistant}
        />
      }
    />
  );
}
