import * as ContextMenu from "@radix-ui/react-context-menu";
import { useQueryClient } from "@tanstack/react-query";
import { Globe, Plus, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useParams } from "react-router";
import { toast } from "sonner";
import { invoke } from "@/bridge";
import { useBridgeEvent } from "@/bridge/useBridgeEvent";
import { EmptyMacrosIllustration, EmptyState } from "@/components/EmptyState";
import { LoadProblem } from "@/components/LoadProblem";
import { Button } from "@/components/ui/button";
import { AppIcon } from "@/features/profiles/AppIcon";
import { DeleteProfileDialog } from "@/features/profiles/DeleteProfileDialog";
import { useMacros, type MacroRecord } from "@/api/macros";
import { useProfiles } from "@/api/profiles";
import { isUnreachable, useServiceReachable } from "@/api/serviceStatus";
import { profileTitle, findGlobalProfile, hasProgramPath } from "@/features/profiles/programs";
import { AddItemDialog } from "./AddItemDialog";
import { DeleteMacroDialog } from "./DeleteMacroDialog";
import { CardGrid, cardIndexOf } from "./CardGrid";
import { CardSurroundingsContext, MacroCard, cardTexts } from "./MacroCard";
import { RecordBoundary } from "./RecordBoundary";
import { mappingsForMacro, mappingsOf, saveProfileMacroTriggers } from "./triggers";
import { Tooltip } from "@/components/ui/tooltip";

/** How a record is named where it cannot be shown: its name when it has one, else its id. */
export const recordLabel = (r: { id: unknown; name?: unknown }): string =>
  typeof r.name === "string" && r.name !== "" ? r.name : String(r.id);

/** The ids of the macros the core is playing, while the pane is shown. */
function useRunningMacros(): ReadonlySet<string> {
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    let live = true;
    invoke("get_running_macro_ids").then(
      (ids) => live && setRunning(new Set(ids)),
      (err: unknown) => console.error("running macros:", err),
    );
    return () => {
      live = false;
    };
  }, []);
  useBridgeEvent("macro-state-changed", ({ payload }) => {
    setRunning((set) => {
      if (payload.running === set.has(payload.id)) return set;
      const next = new Set(set);
      if (payload.running) next.add(payload.id);
      else next.delete(payload.id);
      return next;
    });
  });
  return running;
}

export function ProfileCardGrid() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const { profileId } = useParams();
  const profiles = useProfiles();
  const macros = useMacros();
  const running = useRunningMacros();
  const reachable = useServiceReachable();
  const [deleting, setDeleting] = useState(false);
  const [adding, setAdding] = useState(false);
  const [macroToDelete, setMacroToDelete] = useState<MacroRecord | null>(null);
  // The macro whose card the open context menu was opened on.
  const [menuFor, setMenuFor] = useState<MacroRecord | null>(null);

  const surroundings = useMemo(() => ({ texts: cardTexts(t), reachable }), [t, reachable]);

  const profile = profiles.data?.find((p) => p.id === profileId);
  const isGlobal = !!profile && findGlobalProfile(profiles.data ?? [])?.id === profile.id;
  const shown = useMemo(
    () =>
      (macros.data ?? []).filter(
        (m) => (profile && m.profile_id === profile.id) || (isGlobal && !m.profile_id),
      ),
    [macros.data, profile, isGlobal],
  );

  if (!profile) {
    // Offline with nothing cached: the frame's notice is the one message.
    if (profiles.isPending || (profiles.isError && isUnreachable(profiles.error))) return null;
    return (
      <LoadProblem
        error={profiles.isError ? profiles.error : null}
        missing={t("profiles.notFound", { id: profileId })}
      />
    );
  }
  const isApp = hasProgramPath(profile);
  const mappings = mappingsOf(profile);

  return (
    <section>
      <header className="mb-5 flex items-center gap-3">
        <span className="grid size-9 shrink-0 place-items-center rounded-lg border bg-card">
          {isApp ? (
            <AppIcon filePath={profile.file_path} className="size-5" />
          ) : (
            <Globe className="size-5 text-muted-foreground" strokeWidth={1.75} />
          )}
        </span>
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-lg font-semibold tracking-tight">
            {profileTitle(profile, t("profiles.global"))}
          </h1>
          {isApp && (
            <Tooltip content={profile.file_path}>
              <p className="max-w-md truncate text-xs text-muted-foreground">{profile.file_path}</p>
            </Tooltip>
          )}
        </div>
        {isApp && (
          <Button
            variant="outline"
            size="sm"
            disabled={!reachable}
            onClick={() => setDeleting(true)}
          >
            <Trash2 />
            {t("common.delete")}
          </Button>
        )}
        <Button size="sm" disabled={!reachable} onClick={() => setAdding(true)}>
          <Plus />
          {t("macros.add")}
        </Button>
      </header>
      {shown.length === 0 ? (
        <EmptyState
          illustration={<EmptyMacrosIllustration />}
          title={t("macros.noItems")}
          description={t("macros.noItemsHint")}
          action={
            <Button disabled={!reachable} onClick={() => setAdding(true)}>
              <Plus />
              {t("macros.add")}
            </Button>
          }
        />
      ) : (
        <CardSurroundingsContext.Provider value={surroundings}>
          {/* One menu for all the cards: a menu of each card's own made every card that a
              scroll step drew mount a dozen components more. */}
          <ContextMenu.Root onOpenChange={(open) => !open && setMenuFor(null)}>
            <ContextMenu.Trigger asChild>
              <div
                onContextMenu={(e) => {
                  const index = cardIndexOf(e.target);
                  const macro = index === null ? undefined : shown[index];
                  // Between the cards there is nothing to act on: no menu opens.
                  if (macro) setMenuFor(macro);
                  else e.preventDefault();
                }}
              >
                <CardGrid
                  items={shown}
                  label={t("macros.listLabel", { count: shown.length })}
                  renderCard={(macro, index) => (
                    <RecordBoundary label={recordLabel(macro)}>
                      <MacroCard
                        macro={macro}
                        entryIndex={index}
                        mappings={mappingsForMacro(mappings, macro.id)}
                        running={running.has(macro.id)}
                        onClick={() => void navigate(`/macros/${profile.id}/edit/${macro.id}`)}
                        onStop={() =>
                          void invoke("stop_macro", { macroId: macro.id }).catch((err: unknown) =>
                            console.error("stop macro:", err),
                          )
                        }
                        onSaveTriggers={(triggers) =>
                          saveProfileMacroTriggers(client, profile.id, macro.id, triggers).catch(
                            () => {
                              toast.error(t("macros.saveTriggersFailed"));
                            },
                          )
                        }
                      />
                    </RecordBoundary>
                  )}
                />
              </div>
            </ContextMenu.Trigger>
            <ContextMenu.Portal>
              <ContextMenu.Content className="z-50 min-w-36 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg">
                <ContextMenu.Item
                  disabled={!reachable}
                  onSelect={() => menuFor && setMacroToDelete(menuFor)}
                  className="flex cursor-default items-center gap-2 rounded px-2 py-1.5 text-sm text-destructive-foreground outline-none data-[highlighted]:bg-destructive/10"
                >
                  <Trash2 className="size-4" />
                  {t("common.delete")}
                </ContextMenu.Item>
              </ContextMenu.Content>
            </ContextMenu.Portal>
          </ContextMenu.Root>
        </CardSurroundingsContext.Provider>
      )}
      <AddItemDialog open={adding} onOpenChange={setAdding} profile={profile} />
      <DeleteMacroDialog
        macro={macroToDelete}
        mappings={macroToDelete ? mappingsForMacro(mappings, macroToDelete.id) : []}
        onClose={() => setMacroToDelete(null)}
      />
      {isApp && (
        <DeleteProfileDialog profile={profile} open={deleting} onOpenChange={setDeleting} />
      )}
    </section>
  );
}
