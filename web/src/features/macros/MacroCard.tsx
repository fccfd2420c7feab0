import { Square, Trash2 } from "lucide-react";
import { createContext, useContext, useState } from "react";
import type { TFunction } from "i18next";
import type { Mapping, MappingMode } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { SelectMenu } from "@/components/ui/select-menu";
import { HotkeyButton } from "@/features/hotkeys/HotkeyButton";
import type { MacroRecord } from "@/api/macros";
import { cn } from "@/lib/cn";
import { formatDuration } from "@/lib/format";
import {
  applyTriggerUpdate,
  canBlock,
  capturePatch,
  createTrigger,
  macroMappingsToTriggers,
  type Trigger,
} from "./triggers";
import { MODES } from "./TriggerRow";
import { addIcon, durationIcon, stepsIcon } from "./cardIcons";

export function macroFigures(macro: Pick<MacroRecord, "content">) {
  const steps: unknown[] = Array.isArray(macro.content) ? macro.content : [];
  const delay = (s: unknown) => {
    const d = typeof s === "object" && s !== null ? (s as { delay?: unknown }).delay : 0;
    return typeof d === "number" && Number.isFinite(d) ? d : 0;
  };
  return { count: steps.length, duration: steps.reduce<number>((sum, s) => sum + delay(s), 0) };
}

interface CardTexts {
  unnamed: string;
  noEvents: string;
  events: (count: number) => string;
  noHotkey: string;
  addHotkey: string;
  block: string;
  stop: string;
  mode: string;
  remove: string;
  modes: { value: string; label: string }[];
}

// A grid draws the same few texts on every card it mounts, a row at each step of a scroll:
// they are looked up once per language (each `t` is one), the counted one once per count.
const textsByLanguage = new WeakMap<TFunction, CardTexts>();

export function cardTexts(t: TFunction): CardTexts {
  let texts = textsByLanguage.get(t);
  if (texts) return texts;
  const counted = new Map<number, string>();
  texts = {
    unnamed: t("common.unnamed"),
    noEvents: t("macroCard.noEvents"),
    events: (count) => {
      let text = counted.get(count);
      if (text === undefined) counted.set(count, (text = t("macroCard.events", { count })));
      return text;
    },
    noHotkey: t("macroCard.noHotkey"),
    addHotkey: t("macroCard.addHotkey"),
    block: t("macroCard.block"),
    stop: t("macroCard.stop"),
    mode: t("triggers.mode"),
    remove: t("common.delete"),
    modes: MODES.map((m) => ({ value: m, label: t(`triggers.${m}`) })),
  };
  textsByLanguage.set(t, texts);
  return texts;
}

/**
 * What every card of a grid shows alike: its texts, and whether the service answers (offline
 * the triggers are not changed). The grid reads them once for all its cards, so that a card
 * drawn while scrolling subscribes to nothing.
 */
export interface CardSurroundings {
  texts: CardTexts;
  reachable: boolean;
}

export const CardSurroundingsContext = createContext<CardSurroundings | null>(null);

interface MacroCardProps {
  macro: MacroRecord;
  mappings: Mapping[];
  running?: boolean;
  /** Its place in the grid, which the arrow keys move by. */
  entryIndex?: number;
  onClick: () => void;
  onStop?: () => void;
  onSaveTriggers: (triggers: Trigger[]) => Promise<void>;
}

export function MacroCard({
  macro,
  mappings,
  running,
  entryIndex,
  onClick,
  onStop,
  onSaveTriggers,
}: MacroCardProps) {
  const surroundings = useContext(CardSurroundingsContext);
  if (!surroundings) throw new Error("MacroCard: drawn outside a card grid");
  const { texts, reachable } = surroundings;
  const [saving, setSaving] = useState(false);
  const triggers = macroMappingsToTriggers(mappings);
  const { count, duration } = macroFigures(macro);

  const save = async (next: Trigger[]) => {
    setSaving(true);
    try {
      await onSaveTriggers(next);
    } finally {
      setSaving(false);
    }
  };

  return (
    <article
      className="group/card relative flex flex-col gap-2.5 rounded-xl border bg-card p-3.5 text-card-foreground transition-[box-shadow,border-color] hover:border-primary/40 hover:shadow-md"
      data-testid="macro-card"
    >
      {running && (
        <div className="absolute -top-2 -right-2 z-10 flex items-center gap-1 rounded-full border bg-card py-0.5 pr-0.5 pl-1.5 shadow-sm">
          <span
            className="size-2 animate-pulse rounded-full bg-emerald-500"
            data-testid="running-dot"
          />
          <button
            type="button"
            aria-label={texts.stop}
            onClick={(e) => {
              e.stopPropagation();
              onStop?.();
            }}
            className="grid size-5 place-items-center rounded-full text-emerald-600 hover:text-red-600"
          >
            <Square className="size-2.5 fill-current" />
          </button>
        </div>
      )}
      <button
        type="button"
        onClick={onClick}
        data-entry-index={entryIndex}
        className="min-w-0 rounded-sm text-left"
      >
        <h3 className="truncate text-sm font-semibold">{macro.name || texts.unnamed}</h3>
        <p className="mt-0.5 flex items-center gap-1 text-[10px] text-muted-foreground">
          {stepsIcon}
          {count === 0 ? texts.noEvents : texts.events(count)}
          {count > 0 && durationIcon}
          {count > 0 && formatDuration(duration)}
        </p>
      </button>
      {/* Offline the triggers are shown as they were read, and not changed. */}
      <fieldset
        disabled={!reachable}
        onClick={(e) => e.stopPropagation()}
        onMouseDown={(e) => e.stopPropagation()}
        className={cn(
          // The add button keeps to the bottom, so it lines up with the cards beside.
          "flex min-w-0 flex-1 flex-col gap-2",
          saving && "pointer-events-none opacity-70",
        )}
        data-testid="trigger-area"
      >
        {triggers.length === 0 ? (
          <p className="grid h-11 place-items-center rounded-lg border border-dashed text-xs text-muted-foreground">
            {texts.noHotkey}
          </p>
        ) : (
          <div className="max-h-56 space-y-1.5 overflow-auto rounded-lg border border-border/60 bg-muted/40 p-1.5">
            {triggers.map((trigger, index) => {
              const hid = !canBlock(trigger.key);
              return (
                <div
                  key={index}
                  className="flex items-center gap-1.5 rounded-md border bg-background p-1"
                  data-testid="trigger-row"
                >
                  <HotkeyButton
                    value={trigger.key}
                    className="min-w-28 flex-1"
                    onCapture={(key) =>
                      void save(applyTriggerUpdate(triggers, index, capturePatch(key)))
                    }
                  />
                  <SelectMenu
                    aria-label={texts.mode}
                    value={trigger.mode}
                    onValueChange={(mode) =>
                      void save(applyTriggerUpdate(triggers, index, { mode: mode as MappingMode }))
                    }
                    options={texts.modes}
                    className="h-7 w-[5.5rem] shrink-0 px-2 text-[11px]"
                  />
                  <label className={cn("flex items-center gap-1 text-[11px]", hid && "opacity-50")}>
                    <Checkbox
                      className="size-3.5"
                      checked={trigger.block_input}
                      disabled={hid}
                      onCheckedChange={(checked) =>
                        void save(
                          applyTriggerUpdate(triggers, index, { block_input: checked === true }),
                        )
                      }
                    />
                    {texts.block}
                  </label>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={texts.remove}
                    onClick={() => void save(triggers.filter((_, i) => i !== index))}
                  >
                    <Trash2 />
                  </Button>
                </div>
              );
            })}
          </div>
        )}
        <Button
          variant="outline"
          className="mt-auto h-9 w-full"
          disabled={saving}
          onClick={() => void save([...triggers, createTrigger()])}
        >
          {addIcon}
          {texts.addHotkey}
        </Button>
      </fieldset>
    </article>
  );
}
