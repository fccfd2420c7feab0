import { useQueryClient } from "@tanstack/react-query";
import { Circle, Eraser, Loader2, Plus, Save, Square, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useParams } from "react-router";
import { toast } from "sonner";
import { LoadProblem } from "@/components/LoadProblem";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { focusRing } from "@/components/ui/focus";
import { Input } from "@/components/ui/input";
import {
  macroKeys,
  macroListSource,
  putMacroInList,
  useMacro,
  useUpdateMacro,
  type MacroRecord,
} from "@/api/macros";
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
  NO_SELECTION,
  nudgeSelected,
  removeSelected,
  shiftSelect,
  stripTags,
  tagEvents,
  toggleSelect,
  totalDuration,
  updateDelay,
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
import { useAutoHeight } from "./useAutoHeight";
import { useKeyboardTaken, useKeyRemap } from "./useKeyRemap";
import { useLeaveGuard } from "./useLeaveGuard";
import { useRecording } from "./useRecording";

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
  const [saving, setSaving] = useState(false);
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

  const { recording, elapsed, startCount, setStartCount, toggleRecording, recordButtonPointer } =
    useRecording(steps.length, setSteps);
  const { requestRemap, remapping, remapIndex } = useKeyRemap(steps, setSteps);
  useKeyboardTaken(recording || remapping);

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
    let answer: MacroRecord;
    try {
      answer = await updateMacro.mutateAsync({ id: macroId, name, description, content });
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
    // The list takes the service's answer in place of the old record: the push that follows
    // reads it from there and writes only this one again. The page reads its macro anew.
    await putMacroInList(client, answer);
    void client.invalidateQueries({ queryKey: macroKeys.detail(macroId), exact: true });
    void syncMacrosToCore(macroListSource(client));
  };

  const blocker = useLeaveGuard(dirty, dirty || recording || saving);
  const descriptionRef = useAutoHeight(description);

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
          className={cn(
            "w-full resize-none overflow-hidden rounded-md border border-transparent bg-transparent px-2 py-1.5 text-sm text-muted-foreground placeholder:text-muted-foreground/70 hover:border-input focus-visible:text-foreground",
            focusRing.field,
          )}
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
            {...recordButtonPointer}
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
