// The scripts screen: the list on the left, the chosen script on the right. The scripts are
// records of the cloud service; the core runs them and builds their settings panels.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useSearchParams } from "react-router";
import { useApiTypeDefinitions } from "@/api/apiDeclarations";
import { useScripts, type ScriptRecord } from "@/api/scripts";
import { isUnreachable, useServiceReachable } from "@/api/serviceStatus";
import { invoke, listen, release } from "@/bridge";
import { EmptyState, illustrationLine } from "@/components/EmptyState";
import { LoadProblem } from "@/components/LoadProblem";
import { MasterDetailLayout } from "@/components/MasterDetailLayout";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { useRunningScriptIds } from "@/features/statusbar/coreActivity";
import { useEditorPrefsStore, type ScriptTab } from "@/stores/editorPrefs";
import { ScriptAssistant, type ScriptAssistantHandle } from "@/features/assistant/ScriptAssistant";
import { AddScriptDialog } from "./AddScriptDialog";
import type { ScriptEditorHandle } from "./editor/ScriptEditor";
import { EditorTab } from "./EditorTab";
import { ScriptDetail } from "./ScriptDetail";
import { ScriptList } from "./ScriptList";
import { getTemplateBody, type TemplateId } from "./templates";
import { useScriptOperations } from "./useScriptOperations";

const NO_SCRIPTS: ScriptRecord[] = [];
const NO_ELEMENTS: unknown[] = [];

export function ScriptsPage() {
  const { t } = useTranslation();
  const scriptsQuery = useScripts();
  const scripts = scriptsQuery.data ?? NO_SCRIPTS;
  const reachable = useServiceReachable();
  const runningIds = useRunningScriptIds();
  const running = useMemo(() => new Set(runningIds), [runningIds]);
  const defaultTab = useEditorPrefsStore((s) => s.defaultScriptTab);
  const ops = useScriptOperations(running);

  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [tab, setTab] = useState<ScriptTab>(defaultTab);
  const [search, setSearch] = useState("");
  const [addOpen, setAddOpen] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const declarations = useApiTypeDefinitions().data;
  const editorRef = useRef<ScriptEditorHandle>(null);
  const assistantRef = useRef<ScriptAssistantHandle>(null);

  const select = (id: string | null) => {
    setSelectedId(id);
    setTab(useEditorPrefsStore.getState().defaultScriptTab);
  };

  // Keys set by the palette and the marketplace: `add=1` opens the dialog; `select` waits
  // until the list holds its script.
  const [params, setParams] = useSearchParams();
  const addKey = params.get("add");
  const selectKey = params.get("select");
  const listHoldsSelectKey = !!selectKey && scripts.some((s) => s.id === selectKey);
  // Once per visit of the address: a dialog closed before the key is taken off stays closed.
  const visit = useLocation().key;
  const [addHandled, setAddHandled] = useState<string | null>(null);
  if (addKey === "1" && addHandled !== visit) {
    setAddHandled(visit);
    setAddOpen(true);
  }
  // Once the key is off the address, the next one opens the dialog again, however it comes
  // (an address typed or set by hand carries no visit of its own).
  if (addKey !== "1" && addHandled !== null) setAddHandled(null);
  if (listHoldsSelectKey && selectKey !== selectedId) select(selectKey);
  useEffect(() => {
    if (addKey === "1" || listHoldsSelectKey) setParams({}, { replace: true });
  }, [addKey, listHoldsSelectKey, setParams]);

  const selected = scripts.find((s) => s.id === selectedId) ?? null;
  const elements = usePanelElements(selected ? selected.id : null, running);

  /** Resolves to whether the script was made; a refused one leaves the dialog as typed. */
  const onAdd = async (name: string, template: TemplateId): Promise<boolean> => {
    const id = await ops.createScript(name, getTemplateBody(template));
    if (id === null) return false;
    select(id);
    setAddOpen(false);
    return true;
  };
  const onDuplicate = async (script: ScriptRecord) => {
    const id = await ops.duplicate(script);
    if (id !== null) select(id);
  };
  const onConfirmDelete = async () => {
    const id = pendingDelete;
    if (id === null) return;
    if (await ops.deleteScript(id)) {
      setPendingDelete(null);
      if (id === selectedId) setSelectedId(null);
    }
  };

  // The cached list stays in view while the service does not answer (the frame says so).
  const listPane =
    scriptsQuery.isError && !scriptsQuery.data && !isUnreachable(scriptsQuery.error) ? (
      <LoadProblem error={scriptsQuery.error} missing={t("scripts.loadFailed")} />
    ) : (
      <ScriptList
        scripts={scripts}
        selectedId={selectedId}
        running={running}
        togglingId={ops.togglingId}
        search={search}
        onSearch={setSearch}
        onSelect={select}
        onToggle={(s) => void ops.toggle(s)}
        onDuplicate={(s) => void onDuplicate(s)}
        onDelete={setPendingDelete}
        onAdd={() => setAddOpen(true)}
      />
    );

  const detailPane = selected ? (
    <ScriptDetail
      script={selected}
      running={running.has(selected.id)}
      toggling={ops.togglingId === selected.id}
      saving={ops.saving}
      tab={tab}
      onTab={setTab}
      onToggle={() => void ops.toggle(selected)}
      onDelete={() => setPendingDelete(selected.id)}
      // The editor's own save: it stores the text and counts it saved, as Ctrl+S does.
      onSave={() => void editorRef.current?.save()}
      elements={elements}
      editorTab={
        <EditorTab
          editorRef={editorRef}
          script={selected}
          visible={tab === "editor"}
          declarations={declarations}
          onSave={(body) => ops.save(selected.id, body)}
          side={
            <ScriptAssistant
              key={selected.id}
              ref={assistantRef}
              scriptId={selected.id}
              scriptName={selected.name}
              apiTypeDefinitions={declarations}
              currentBody={selected.body ?? ""}
              editorRef={editorRef}
              persistedState={selected.state}
            />
          }
          onAppendToAssistant={(text) => assistantRef.current?.appendToInput(text)}
        />
      }
    />
  ) : (
    <EmptyState
      illustration={<EmptyScriptsIllustration />}
      title={t("scripts.emptyTitle")}
      description={t("scripts.emptyText")}
      action={
        <Button disabled={!reachable} onClick={() => setAddOpen(true)}>
          {t("scripts.addScript")}
        </Button>
      }
    />
  );

  return (
    <>
      <MasterDetailLayout
        listPane={listPane}
        detailPane={detailPane}
        detailKey={selected?.id ?? "empty"}
      />
      <AddScriptDialog open={addOpen} onOpenChange={setAddOpen} onAdd={onAdd} />
      <Dialog
        open={pendingDelete !== null}
        onOpenChange={(open) => !open && setPendingDelete(null)}
      >
        <DialogContent
          title={t("scripts.deleteTitle")}
          description={t("scripts.deleteText")}
          footer={
            <>
              <Button variant="outline" onClick={() => setPendingDelete(null)}>
                {t("scripts.cancel")}
              </Button>
              <Button variant="destructive" onClick={() => void onConfirmDelete()}>
                {t("scripts.delete")}
              </Button>
            </>
          }
        />
      </Dialog>
    </>
  );
}

/**
 * The settings panel of the selected script: asked for on selection, replaced by each
 * update of that script, asked for again when it starts. A stopped script keeps its last
 * panel on screen.
 */
function usePanelElements(scriptId: string | null, running: ReadonlySet<string>): unknown[] {
  // Kept with the script they belong to: another selection starts from none.
  const [panel, setPanel] = useState<{ id: string | null; elements: unknown[] }>({
    id: null,
    elements: [],
  });
  // Answers and updates travel apart: an answer to a question asked before the last update
  // may hold an older tree (a panel still being built) and must not replace the update.
  const updates = useRef(0);
  const ask = useCallback((id: string, isLive: () => boolean, keepEmpty: boolean) => {
    const asked = updates.current;
    invoke("get_script_ui", { scriptId: id }).then(
      (answer) => {
        if (!isLive() || asked !== updates.current || !Array.isArray(answer)) return;
        if (keepEmpty || answer.length > 0) setPanel({ id, elements: answer });
      },
      () => {},
    );
  }, []);
  useEffect(() => {
    if (scriptId === null) return;
    let live = true;
    ask(scriptId, () => live, true);
    const pending = listen("script-ui-update", ({ payload }) => {
      if (live && Array.isArray(payload) && payload[0] === scriptId && Array.isArray(payload[1])) {
        updates.current += 1;
        setPanel({ id: scriptId, elements: payload[1] });
      }
    });
    return () => {
      live = false;
      release(pending);
    };
  }, [scriptId, ask]);
  const isRunning = scriptId !== null && running.has(scriptId);
  useEffect(() => {
    if (!isRunning || scriptId === null) return;
    let live = true;
    // An empty answer here is a panel not built yet: the one shown stays.
    ask(scriptId, () => live, false);
    return () => {
      live = false;
    };
  }, [isRunning, scriptId, ask]);
  return panel.id === scriptId ? panel.elements : NO_ELEMENTS;
}

function EmptyScriptsIllustration() {
  return (
    <svg viewBox="0 0 96 96" className="size-24">
      <rect x="14" y="18" width="68" height="60" rx="8" {...illustrationLine} />
      <path d="M34 38l-8 10 8 10M62 38l8 10-8 10M52 34l-8 28" {...illustrationLine} />
    </svg>
  );
}
