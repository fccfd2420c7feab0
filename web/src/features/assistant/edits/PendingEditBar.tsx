// The "Suggested edits" bar above the chat while a batch of the assistant's edits waits for
// the user's decision.
import { Check, ChevronDown, ChevronRight, Undo2, X } from "lucide-react";
import { useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import {
  acceptedCount,
  pendingCount,
  rejectedCount,
  type EditDecoration,
  type PendingEdit,
  type PendingEditBatch,
} from "../engine/batch";
import type { PendingEdits, PendingEditsState } from "../engine/pending";

export interface PendingEditBarProps {
  batch: PendingEditBatch;
  decorations: readonly EditDecoration[];
  onAcceptAll: () => void;
  onRejectAll: () => void;
  onRevert: () => void;
  onAcceptOne: (id: string) => void;
  onRejectOne: (id: string) => void;
}

/** The lines an edit shows: from its decoration in the edited buffer, else its range. */
export function editLines(edit: PendingEdit, decoration?: EditDecoration): [number, number] {
  if (decoration) {
    return [decoration.newStartLine, Math.max(decoration.newStartLine, decoration.newEndLine)];
  }
  return [edit.range.startLine, edit.range.endLine];
}

export function PendingEditBar({
  batch,
  decorations,
  onAcceptAll,
  onRejectAll,
  onRevert,
  onAcceptOne,
  onRejectOne,
}: PendingEditBarProps) {
  const { t } = useTranslation();
  const [expanded, setExpanded] = useState(false);
  const summary = [
    [pendingCount(batch), "assistantEdits.pending"],
    [acceptedCount(batch), "assistantEdits.accepted"],
    [rejectedCount(batch), "assistantEdits.rejected"],
  ] as const;
  const byId = new Map(decorations.map((d) => [d.editId, d]));
  return (
    <div className="border-b bg-muted/40 text-xs" data-testid="pending-edit-bar">
      {/* In a narrow panel the buttons go to a second line rather than cut the title. */}
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1 px-2 py-1">
        <Tooltip content={t(expanded ? "assistantEdits.collapse" : "assistantEdits.expand")}>
          <button
            type="button"
            className="flex min-w-36 flex-1 items-center gap-1 text-left"
            aria-expanded={expanded}
            onClick={() => setExpanded(!expanded)}
          >
            {expanded ? (
              <ChevronDown className="size-3.5" />
            ) : (
              <ChevronRight className="size-3.5" />
            )}
            <span className="shrink-0 font-medium whitespace-nowrap">
              {t("assistantEdits.suggestedEdits")}
            </span>
            <span className="truncate text-muted-foreground" data-testid="pending-edit-summary">
              {summary
                .filter(([n]) => n > 0)
                .map(([count, key]) => t(key, { count }))
                .join(" · ")}
            </span>
          </button>
        </Tooltip>
        <Tooltip content={t("assistantEdits.acceptAll")}>
          <Button size="sm" variant="outline" onClick={onAcceptAll}>
            <Check />
            {t("assistantEdits.accept")}
          </Button>
        </Tooltip>
        <Tooltip content={t("assistantEdits.rejectAll")}>
          <Button size="sm" variant="outline" onClick={onRejectAll}>
            <X />
            {t("assistantEdits.reject")}
          </Button>
        </Tooltip>
        <Tooltip content={t("assistantEdits.undoAll")}>
          <Button
            size="sm"
            variant="ghost"
            aria-label={t("assistantEdits.undoAll")}
            onClick={onRevert}
          >
            <Undo2 />
          </Button>
        </Tooltip>
      </div>
      {expanded && (
        <ul className="max-h-48 overflow-y-auto border-t px-2 py-1" data-testid="pending-edit-list">
          {batch.edits.map((edit) => {
            const [start, end] = editLines(edit, byId.get(edit.id));
            return (
              <li
                key={edit.id}
                data-status={edit.status}
                className={cn(
                  "flex items-center gap-2 rounded px-1 py-0.5",
                  edit.status === "accepted" && "bg-emerald-500/10",
                  edit.status === "rejected" && "bg-red-500/10 opacity-60",
                )}
              >
                <span className="w-14 shrink-0 font-mono text-muted-foreground">
                  {start === end ? `L${start}` : `L${start}–${end}`}
                </span>
                <span className="min-w-0 flex-1 truncate">
                  {edit.intent || t("assistantEdits.linesIntent", { start, end })}
                </span>
                {edit.status === "pending" ? (
                  <>
                    <Tooltip content={t("assistantEdits.acceptOne")}>
                      <Button
                        size="icon"
                        variant="ghost"
                        className="size-6"
                        aria-label={t("assistantEdits.acceptOne")}
                        onClick={() => onAcceptOne(edit.id)}
                      >
                        <Check />
                      </Button>
                    </Tooltip>
                    <Tooltip content={t("assistantEdits.rejectOne")}>
                      <Button
                        size="icon"
                        variant="ghost"
                        className="size-6"
                        aria-label={t("assistantEdits.rejectOne")}
                        onClick={() => onRejectOne(edit.id)}
                      >
                        <X />
                      </Button>
                    </Tooltip>
                  </>
                ) : edit.status === "accepted" ? (
                  <Check className="size-3.5 text-emerald-600" aria-label={edit.status} />
                ) : (
                  <X className="size-3.5 text-red-600" aria-label={edit.status} />
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export function usePendingEdits(controller: PendingEdits | null): PendingEditsState {
  return useSyncExternalStore(
    controller?.subscribe ?? noSubscribe,
    controller?.getState ?? emptyState,
  );
}

const EMPTY: PendingEditsState = { batch: null, decorations: [] };
const emptyState = () => EMPTY;
const noSubscribe = () => () => {};

/** The bar for the panel's current batch, or nothing while there is none. */
export function PendingEditsBar({ controller }: { controller: PendingEdits | null }) {
  const { batch, decorations } = usePendingEdits(controller);
  if (!controller || !batch) return null;
  return (
    <PendingEditBar
      batch={batch}
      decorations={decorations}
      onAcceptAll={() => controller.acceptAll()}
      onRejectAll={() => controller.rejectAll()}
      onRevert={() => controller.rejectAll()}
      onAcceptOne={(id) => controller.accept(id)}
      onRejectOne={(id) => controller.reject(id)}
    />
  );
}
