// The script editor: one script's source in the code editor, with its draft, its banner,
// Ctrl/Cmd+S, and the handle through which the page and the assistant work on the text.
import Editor from "@monaco-editor/react";
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
  type Ref,
} from "react";
import { useTranslation } from "react-i18next";
import { useApiTypeDefinitions } from "@/api/apiDeclarations";
import { cn } from "@/lib/cn";
import { getEditorOptions, resolveAutoTheme, useEditorPrefsStore } from "@/stores/editorPrefs";
import { useThemeStore } from "@/stores/theme";
import { clearEditorDraft, loadEditorDraft, saveEditorDraft } from "./drafts";
import { EditorToolbar } from "./EditorToolbar";
import { monacoEngine, type monaco } from "./engine";
import { errorMarker } from "./errorPlace";
import { EditorHandleState, type ScriptEditorHandle } from "./handle";
import { configureEditorDefaults } from "./languageService";
import { registerThemes } from "./themes";
import { useRunError } from "./useRunError";
import { prepareLanguageService } from "./warmup";
import "./editor.css";

// The service gets its libraries, the declarations and a first request while the editor is
// still being made; at the start's warm-up this already ran.
void prepareLanguageService();

export type {
  DiffHunk,
  LineEdit,
  ScriptEditorHandle,
  SelectionInfo,
  SelectionRange,
} from "./handle";
export type { EditorEngine } from "./engine";

export interface ScriptEditorProps {
  script: { id: string; body: string | null };
  /** Stores the text; a rejection (or a thrown error) counts as a failed save. */
  onSave: (text: string) => unknown;
  /** The script API's declarations; fetched from the core when left out. */
  declarations?: string;
  /** Told whenever the editor text starts or stops differing from the saved body. */
  onUnsavedChange?: (unsaved: boolean) => void;
  /** Told once the editor exists and the handle works. */
  onReady?: (handle: ScriptEditorHandle) => void;
  className?: string;
  ref?: Ref<ScriptEditorHandle>;
}

type CodeEditor = monaco.editor.IStandaloneCodeEditor;

// The run's error has its own owner, so the language service's markers neither replace it
// nor are replaced by it.
const RUN_ERROR_OWNER = "script-run";

export function ScriptEditor({
  script,
  onSave,
  declarations,
  onUnsavedChange,
  onReady,
  className,
  ref,
}: ScriptEditorProps) {
  const { t } = useTranslation();
  const body = script.body ?? "";
  const fetched = useApiTypeDefinitions(declarations === undefined);
  const decls = declarations ?? fetched.data;

  const prefs = useEditorPrefsStore();
  const appTheme = useThemeStore((s) => s.resolvedTheme);
  const theme = resolveAutoTheme(prefs.editorTheme, appTheme);
  const options = useMemo(() => getEditorOptions(prefs), [prefs]);

  const [state] = useState(() => new EditorHandleState());
  const savedBody = useRef(body);
  const scriptId = useRef(script.id);
  const [unsaved, setUnsavedState] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const [ready, setReady] = useState(false);
  const runError = useRunError(script.id);
  const clearRunError = runError.clear;

  const onSaveRef = useRef(onSave);
  const onUnsavedRef = useRef(onUnsavedChange);
  const onReadyRef = useRef(onReady);
  const declsRef = useRef(decls);
  useEffect(() => {
    scriptId.current = script.id;
    onSaveRef.current = onSave;
    onUnsavedRef.current = onUnsavedChange;
    onReadyRef.current = onReady;
    declsRef.current = decls;
  });

  const setUnsaved = useCallback((on: boolean) => {
    setUnsavedState((was) => {
      if (was !== on) onUnsavedRef.current?.(on);
      return on;
    });
    if (!on) setSaveFailed(false);
  }, []);

  /** Compares the text with the saved body: the draft and the banner follow. */
  const track = useCallback(
    (text: string) => {
      const differs = text !== savedBody.current;
      setUnsaved(differs);
      if (differs) saveEditorDraft(scriptId.current, text);
      else clearEditorDraft(scriptId.current);
    },
    [setUnsaved],
  );

  const save = useCallback(async (): Promise<boolean> => {
    const live = state.live();
    if (!live) return false;
    const text = live.model.getValue();
    try {
      await onSaveRef.current(text);
    } catch (err) {
      // The text is not stored: the draft and the banner stay, and the banner says so.
      console.error("script not saved:", err);
      setSaveFailed(true);
      return false;
    }
    savedBody.current = text;
    clearRunError();
    // Typing during the save keeps its draft: only the saved text is settled.
    track(live.model.getValue());
    return true;
  }, [clearRunError, state, track]);

  useEffect(() => {
    state.setSaver(save);
  }, [state, save]);
  const handle = useMemo(() => state.handle(), [state]);
  useEffect(() => () => state.dispose(), [state]);
  useImperativeHandle(ref, () => handle, [handle]);

  // A new body from outside: taken when the editor holds no unsaved text, or holds exactly it.
  useEffect(() => {
    const live = state.live();
    if (!live || body === savedBody.current) return;
    const current = live.model.getValue();
    if (current !== savedBody.current && current !== body) return;
    savedBody.current = body;
    if (current !== body) handle.setValue(body);
    clearEditorDraft(scriptId.current);
    setUnsaved(false);
  }, [body, handle, setUnsaved, state]);

  // The run's error marks its place in the text; none left clears the mark.
  useEffect(() => {
    const live = state.live();
    if (!ready || !live) return;
    const { editor, MarkerSeverity } = live.engine;
    const marker =
      runError.error === null
        ? null
        : errorMarker(runError.error, live.model, MarkerSeverity.Error);
    editor.setModelMarkers(live.model, RUN_ERROR_OWNER, marker ? [marker] : []);
  }, [ready, runError.error, state]);

  // The declarations change while the engine is loaded: reconfigure.
  useEffect(() => {
    if (ready && decls !== undefined) configureEditorDefaults(monacoEngine, decls);
  }, [ready, decls]);

  const onMount = useCallback(
    (editor: CodeEditor) => {
      const model = editor.getModel();
      if (!model) return;
      state.attach({ editor, engine: monacoEngine, model });
      if (declsRef.current !== undefined) configureEditorDefaults(monacoEngine, declsRef.current);
      const draft = loadEditorDraft(scriptId.current);
      editor.onDidChangeModelContent(() => track(model.getValue()));
      if (draft !== null && draft !== savedBody.current) {
        // As an edit, so undoing it returns to the saved text and clears the banner.
        handle.setValue(draft);
      } else if (draft !== null) {
        clearEditorDraft(scriptId.current);
      }
      const { KeyMod, KeyCode } = monacoEngine;
      editor.addCommand(KeyMod.CtrlCmd | KeyCode.KeyS, () => void save());
      setReady(true);
      onReadyRef.current?.(handle);
    },
    [handle, save, state, track],
  );

  return (
    <div className={cn("flex h-full min-h-0 flex-col", className)} data-testid="script-editor">
      {unsaved && (
        <div
          role="status"
          data-testid="unsaved-banner"
          className={cn(
            "shrink-0 border-b px-3 py-1 text-xs",
            saveFailed
              ? "border-destructive/40 bg-destructive/10 text-destructive"
              : "border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300",
          )}
        >
          {saveFailed ? t("scriptEditor.saveFailedBanner") : t("scriptEditor.unsavedBanner")}
        </div>
      )}
      <EditorToolbar />
      <div className="min-h-0 flex-1" data-testid="script-editor-surface" data-ready={ready}>
        <Editor
          language="javascript"
          theme={theme}
          defaultValue={body}
          options={options}
          beforeMount={registerThemes}
          onMount={onMount}
          loading={
            <div className="p-3 text-sm text-muted-foreground">{t("scriptEditor.loading")}</div>
          }
        />
      </div>
    </div>
  );
}

export default ScriptEditor;
