import { useQueryClient } from "@tanstack/react-query";
import { Circle, Eraser, Loader2, Plus, Save, Square, Trash2 } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBlocker, useParams, type Location } from "react-router";
import { toast } from "sonner";
import { invoke, listen, release, type UnlistenFn } from "@/bridge";
import { LoadProblem } from "@/components/LoadProblem";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { macroKeys, useMacro, useUpdateMacro, type MacroRecord } from "@/api/macros";
import { syncMacrosToCore } from "@/api/sync";
import { cn } from "@/lib/cn";
import { formatDuration } from "@/lib/format";
import { MacroStepsTable } from "./MacroStepsTable";
import { recordLabel } from "./ProfileCardGrid";
import { RecordBoundary } from "./RecordBoundary";
import {
  bumpDelayBeforeNext,
  duplicateAbove,
  duplicateBelow,
  isStopClick,
  NO_SELECTION,
  nudgeSelected,
  remapStep,
  removeSelected,
  shiftSelect,
  stripTags,
  tagEvent,
  tagEvents,
  toggleSelect,
  totalDuration,
  updateDelay,
  LLKHF_UP,
  type Selection,
  type TaggedStep,
} from "./steps";
import { TriggerRow } from "./TriggerRow";
import {
  applyTriggerUpdate,
  createTrigger,
  saveProfileMacroTriggers,
  serializeTriggers,
  useProfileMacroTriggers,
  type Trigger,
} from "./triggers";

const VK_ESCAPE = 27;

export function EditMacroPage() {
  const { t } = useTranslation();
  const { profileId = "", macroId = "" } = useParams();
  const macro = useMacro(macroId);
  if (macro.isPending) {
    return (
      <div
        className="grid h-full place-items-center"
        role="status"
        aria-label={t("common.loading")}
      >
        <Loader2 className="size-6 animate-spin text-muted-foreground" />
      </div>
    );
  }
  if (macro.isError || !macro.data) {
    return (
      <LoadProblem error={macro.isError ? macro.error : null} missing={t("editor.notFound")} />
    );
  }
  return (
    <RecordBoundary label={recordLabel(macro.data)} className="mx-auto max-w-md">
      <MacroEditor key={macroId} macro={macro.data} profileId={profileId} macroId={macroId} />
    </RecordBoundary>
  );
}

interface Baseline {
  name: string;
  description: string;
  steps: string;
  triggers: string;
}

function MacroEditor({
  macro,
  profileId,
  macroId,
}: {
  macro: MacroRecord;
  profileId: string;
  macroId: string;
}) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const updateMacro = useUpdateMacro();
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [steps, setSteps] = useState<TaggedStep[]>([]);
  const [triggers, setTriggers] = useState<Trigger[]>([]);
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  // The step being re-keyed, by its tag: it is followed wherever edits move it.
  const [remapUid, setRemapUid] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [recording, setRecording] = useState(false);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [startCount, setStartCount] = useState(0);
  const [baseline, setBaseline] = useState<Baseline>({
    name: "",
    description: "",
    steps: "[]",
    triggers: "[]",
  });

  const stepsText = JSON.stringify(stripTags(steps));

  // Each delivery of the macro by the cache (first load, or a re-read) is what is stored now.
  // A field takes the delivered value only when that differs from what the page last loaded
  // or saved, and only when the user has not edited it since: the re-read after a save, or
  // one that races an edit, never throws an edit away. The baseline follows the delivery.
  const [loaded, setLoaded] = useState<MacroRecord | null>(null);
  if (loaded !== macro) {
    setLoaded(macro);
    const next = {
      name: macro.name ?? "",
      description: macro.description ?? "",
      steps: JSON.stringify(macro.content ?? []),
    };
    if (next.name !== baseline.name && name === baseline.name) setName(next.name);
    if (next.description !== baseline.description && description === baseline.description)
      setDescription(next.description);
    if (next.steps !== baseline.steps && stepsText === baseline.steps) {
      setSteps(tagEvents(macro.content ?? []));
      setSelection(NO_SELECTION);
    }
    setBaseline((b) => ({ ...b, ...next }));
  }

  // The stored triggers, by the same rule: taken when they differ from the baseline and the
  // page's triggers are unedited.
  const stored = useProfileMacroTriggers(profileId, macroId);
  const [seen, setSeen] = useState<Trigger[] | null>(null);
  if (stored !== seen) {
    setSeen(stored);
    const storedText = serializeTriggers(stored);
    if (storedText !== baseline.triggers && serializeTriggers(triggers) === baseline.triggers)
      setTriggers(stored);
    setBaseline((b) => ({ ...b, triggers: storedText }));
  }

  const dirty =
    name !== baseline.name ||
    description !== baseline.description ||
    stepsText !== baseline.steps ||
    serializeTriggers(triggers) !== baseline.triggers;

  // Recording
  const overRecordButton = useRef(false);
  const recordSub = useRef<Promise<UnlistenFn> | null>(null);
  const endRecordListener = () => {
    if (recordSub.current) release(recordSub.current);
    recordSub.current = null;
  };

  // A start or stop under way: a second press before the core answers waits for nothing
  // and subscribes nothing (it would add every step twice).
  const toggling = useRef(false);
  const toggleRecording = async () => {
    if (toggling.current) return;
    toggling.current = true;
    try {
      if (!recording) {
        setStartCount(steps.length);
        // Listening first: the core may send the first step as soon as it starts.
        recordSub.current = listen("recorded-event", ({ payload }) => {
          if (isStopClick(payload, overRecordButton.current)) return;
          setSteps((list) => [...list, tagEvent(payload)]);
        });
        await recordSub.current;
        await invoke("start_recording");
        setElapsed(0);
        setRecording(true);
        setStartedAt(Date.now());
      } else {
        await invoke("stop_recording");
        endRecordListener();
        setRecording(false);
        setStartedAt(null);
      }
    } catch (err) {
      console.error("Recording toggle failed:", err);
      endRecordListener();
      setRecording(false);
      setStartedAt(null);
    } finally {
      toggling.current = false;
    }
  };

  useEffect(() => {
    if (startedAt === null) return;
    const timer = setInterval(() => setElapsed(Date.now() - startedAt), 100);
    return () => clearInterval(timer);
  }, [startedAt]);

  // Leaving during a recording stops it: nobody would see what it records.
  const recordingNow = useRef(false);
  useEffect(() => {
    recordingNow.current = recording;
  }, [recording]);
  useEffect(
    () => () => {
      if (recordSub.current) release(recordSub.current);
      if (recordingNow.current) {
        invoke("stop_recording").catch((err: unknown) =>
          console.error("Recording toggle failed:", err),
        );
      }
    },
    [],
  );

  // Remapping a key
  const remapSub = useRef<Promise<UnlistenFn> | null>(null);
  const dropRemapListener = useCallback(() => {
    if (remapSub.current) release(remapSub.current);
    remapSub.current = null;
  }, []);
  useEffect(() => dropRemapListener, [dropRemapListener]);

  const requestRemap = (index: number) => {
    const uid = steps[index]?._uid;
    if (uid === undefined) return;
    dropRemapListener();
    setRemapUid(uid);
    toast(t("editor.pressKey"));
    const sub = listen("key-event", ({ payload }) => {
      if (payload.flags & LLKHF_UP || remapSub.current !== sub) return;
      dropRemapListener();
      setRemapUid(null);
      if (payload.virtual_key === VK_ESCAPE) {
        toast(t("editor.remapCancelled"));
        return;
      }
      setSteps((list) => list.map((s) => (s._uid === uid ? remapStep(s, payload) : s)));
      toast.success(t("editor.keyUpdated"));
    });
    remapSub.current = sub;
  };
  const remapIndex = remapUid === null ? -1 : steps.findIndex((s) => s._uid === remapUid);
  // The step went (deleted, cleared): its remap ends with it.
  const remapping = remapIndex >= 0;
  useEffect(() => {
    if (!remapping) dropRemapListener();
  }, [remapping, dropRemapListener]);

  // While the core takes the keyboard (recording, remapping), keys pressed here are its
  // input, not the page's: a Space must not press the focused "Stop Recording".
  const keyboardTaken = recording || remapping;
  useEffect(() => {
    if (!keyboardTaken) return;
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    document.addEventListener("keydown", swallow, true);
    document.addEventListener("keyup", swallow, true);
    return () => {
      document.removeEventListener("keydown", swallow, true);
      document.removeEventListener("keyup", swallow, true);
    };
  }, [keyboardTaken]);

  // Step operations
  const changeStructure = (next: TaggedStep[]) => {
    setSteps(next);
    setSelection(NO_SELECTION);
  };
  const clearAll = () => changeStructure([]);

  // Saving
  const save = async () => {
    setSaving(true);
    const content = stripTags(steps);
    const saved = triggers;
    try {
      await updateMacro.mutateAsync({ id: macroId, name, description, content });
      await saveProfileMacroTriggers(client, profileId, macroId, saved);
    } catch (err) {
      toast.error(err instanceof Error && err.message ? err.message : t("editor.saveFailed"));
      setSaving(false);
      return;
    }
    setBaseline({
      name,
      description,
      steps: JSON.stringify(content),
      triggers: serializeTriggers(saved),
    });
    setSaving(false);
    toast.success(t("editor.saved"));
    void client.invalidateQueries({ queryKey: macroKeys.all });
    void syncMacrosToCore();
  };

  // Leaving
  useEffect(() => {
    if (!dirty) return;
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, [dirty]);
  const guarded = dirty || recording || saving;
  // The router takes a new predicate only in a passive effect, which can come well after the
  // page shows "Stop Recording"; one steady predicate reading what the page last committed
  // holds a navigation from the moment the page shows it is guarded.
  const guardedNow = useRef(guarded);
  useLayoutEffect(() => {
    guardedNow.current = guarded;
  }, [guarded]);
  const shouldBlock = useCallback(
    ({ currentLocation, nextLocation }: { currentLocation: Location; nextLocation: Location }) =>
      guardedNow.current && currentLocation.pathname !== nextLocation.pathname,
    [],
  );
  const blocker = useBlocker(shouldBlock);

  // The description is as tall as its text, so a short one leaves no gap under it.
  const descriptionRef = useRef<HTMLTextAreaElement>(null);
  const fitDescription = useCallback(() => {
    const area = descriptionRef.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${area.scrollHeight + area.offsetHeight - area.clientHeight}px`;
  }, []);
  useLayoutEffect(fitDescription, [description, fitDescription]);
  useEffect(() => {
    window.addEventListener("resize", fitDescription);
    return () => window.removeEventListener("resize", fitDescription);
  }, [fitDescription]);

  const selectedCount = selection.indices.size;
  const newEvents = steps.length - startCount;

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-6 pb-8">
      {recording && (
        <div
          aria-hidden
          data-testid="recording-frame"
          className="pointer-events-none fixed inset-0 z-[100] animate-[record-frame_1.5s_ease-in-out_infinite] rounded-[12px] shadow-[inset_0_0_0_3px_rgb(239,68,68)]"
        />
      )}
      <div className="-mx-2 space-y-1">
        <Input
          aria-label={t("editor.name")}
          data-testid="macro-name"
          value={name}
          placeholder={t("editor.name")}
          onChange={(e) => setName(e.target.value)}
          className="h-11 border-transparent bg-transparent px-2 text-2xl font-bold tracking-tight hover:border-input focus-visible:border-ring"
        />
        <textarea
          ref={descriptionRef}
          aria-label={t("editor.description")}
          value={description}
          rows={1}
          placeholder={t("editor.description")}
          onChange={(e) => setDescription(e.target.value)}
          className="w-full resize-none overflow-hidden rounded-md border border-transparent bg-transparent px-2 py-1.5 text-sm text-muted-foreground placeholder:text-muted-foreground/70 hover:border-input focus-visible:border-ring focus-visible:text-foreground focus-visible:outline-2 focus-visible:outline-offset-0 focus-visible:outline-ring/40"
        />
      </div>

      <section className="space-y-2">
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold">{t("editor.triggers")}</h2>
          <Button
            variant="outline"
            size="sm"
            onClick={() => setTriggers((list) => [...list, createTrigger()])}
          >
            <Plus />
            {t("editor.addTrigger")}
          </Button>
        </div>
        {triggers.length === 0 ? (
          <p className="rounded-lg border border-dashed px-3 py-4 text-center text-xs text-muted-foreground">
            {t("editor.noTriggers")}
          </p>
        ) : (
          <div className="space-y-1.5">
            {triggers.map((trigger) => (
              <TriggerRow
                key={trigger._uid}
                trigger={trigger}
                onChange={(patch) =>
                  setTriggers((list) =>
                    applyTriggerUpdate(
                      list,
                      list.findIndex((x) => x._uid === trigger._uid),
                      patch,
                    ),
                  )
                }
                onRemove={() => setTriggers((list) => list.filter((x) => x._uid !== trigger._uid))}
              />
            ))}
          </div>
        )}
      </section>

      <section className="space-y-3">
        <div className="flex flex-wrap items-center gap-3">
          <Button
            data-testid="record-button"
            variant={recording ? "destructive" : "outline"}
            className={cn(recording && "animate-pulse bg-red-600 hover:bg-red-600/90")}
            onPointerEnter={() => (overRecordButton.current = true)}
            onPointerLeave={() => (overRecordButton.current = false)}
            onClick={() => void toggleRecording()}
          >
            {recording ? (
              <Square className="fill-current" />
            ) : (
              <Circle className="fill-red-500 text-red-500" />
            )}
            {recording ? t("editor.stopRecording") : t("editor.record")}
          </Button>
          {recording ? (
            <span className="text-sm font-medium text-red-600 tabular-nums dark:text-red-400">
              {formatDuration(elapsed)} · {t("editor.newEvents", { count: newEvents })}
            </span>
          ) : (
            <Button variant="secondary" disabled={steps.length === 0} onClick={clearAll}>
              <Eraser />
              {t("editor.clear")}
            </Button>
          )}
          {selectedCount > 0 && (
            <div className="flex items-center gap-1.5">
              <Button
                variant="outline"
                onClick={() => changeStructure(removeSelected(steps, selection.indices))}
              >
                <Trash2 />
                {t("editor.deleteSelected", { count: selectedCount })}
              </Button>
              <Button
                variant="outline"
                onClick={() => setSteps(nudgeSelected(steps, selection.indices, 10))}
              >
                +10ms
              </Button>
              <Button
                variant="outline"
                onClick={() => setSteps(nudgeSelected(steps, selection.indices, -10))}
              >
                -10ms
              </Button>
              <Button
                variant="ghost"
                onClick={() => setSelection((s) => ({ ...s, indices: new Set() }))}
              >
                {t("editor.deselect")}
              </Button>
            </div>
          )}
          <Button
            data-testid="save-macro"
            className="ml-auto"
            disabled={saving || !dirty}
            onClick={() => void save()}
          >
            {saving ? <Loader2 className="animate-spin" /> : <Save />}
            {saving ? t("editor.saving") : t("common.save")}
          </Button>
        </div>
        {recording && startCount > 0 && (
          <p className="text-xs text-muted-foreground">
            {t("editor.appendNote", { count: startCount })}{" "}
            <button
              type="button"
              className="font-medium text-foreground underline-offset-2 hover:underline"
              onClick={() => {
                clearAll();
                setStartCount(0);
              }}
            >
              {t("editor.clearAllFirst")}
            </button>
          </p>
        )}
        {steps.length > 0 && !recording && (
          <p className="text-xs text-muted-foreground" data-testid="steps-summary">
            {t("editor.eventCount", { count: steps.length })} ·{" "}
            {t("editor.totalDuration", { duration: formatDuration(totalDuration(steps)) })}
          </p>
        )}
        <MacroStepsTable
          events={steps}
          disabled={recording}
          selectedIndices={selection.indices}
          remappingIndex={remapping ? remapIndex : null}
          onReorder={changeStructure}
          onUpdateDelay={(i, ms) => setSteps(updateDelay(steps, i, ms))}
          onRemove={(i) => changeStructure(steps.filter((_, j) => j !== i))}
          onToggleSelect={(i, on) => setSelection((s) => toggleSelect(s, i, on))}
          onShiftClick={(i) => setSelection((s) => shiftSelect(s, i))}
          onInsertAbove={(i) => changeStructure(duplicateAbove(steps, i))}
          onInsertBelow={(i) => changeStructure(duplicateBelow(steps, i))}
          onBumpDelayBeforeNext={(i, ms) => setSteps(bumpDelayBeforeNext(steps, i, ms))}
          onRequestRemapKey={requestRemap}
        />
      </section>

      <Dialog
        open={blocker.state === "blocked"}
        onOpenChange={(open) => !open && blocker.reset?.()}
      >
        {blocker.state === "blocked" && (
          <DialogContent
            title={t("editor.unsavedTitle")}
            description={t("editor.unsavedText")}
            footer={
              <>
                <Button variant="outline" onClick={() => blocker.reset()}>
                  {t("editor.stay")}
                </Button>
                <Button variant="destructive" onClick={() => blocker.proceed()}>
                  {t("editor.leave")}
                </Button>
              </>
            }
          />
        )}
      </Dialog>
    </div>
  );
}
