import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import {
  arrayMove,
  rectSortingStrategy,
  SortableContext,
  sortableKeyboardCoordinates,
  useSortable,
} from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import * as ContextMenu from "@radix-ui/react-context-menu";
import { ArrowDownToLine, ArrowUpToLine, Keyboard, Timer, Trash2 } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@/bridge";
import { Checkbox } from "@/components/ui/checkbox";
import { focusRing } from "@/components/ui/focus";
import { cn } from "@/lib/cn";
import { connectorWidth, getMouseInfo, isRelease, parseDelay, type TaggedStep } from "./steps";
import { Tooltip } from "@/components/ui/tooltip";

interface MacroStepsTableProps {
  events: TaggedStep[];
  disabled: boolean;
  selectedIndices: ReadonlySet<number>;
  remappingIndex: number | null;
  onReorder: (events: TaggedStep[]) => void;
  onUpdateDelay: (index: number, ms: number) => void;
  onRemove: (index: number) => void;
  onToggleSelect: (index: number, on: boolean) => void;
  onShiftClick: (index: number) => void;
  onInsertAbove: (index: number) => void;
  onInsertBelow: (index: number) => void;
  onBumpDelayBeforeNext: (index: number, ms: number) => void;
  onRequestRemapKey: (index: number) => void;
}

/** Dragging starts only once the pointer moved this far, so clicks stay clicks. */
const DRAG_DISTANCE_PX = 6;

export function MacroStepsTable(props: MacroStepsTableProps) {
  const { t } = useTranslation();
  const { events, disabled, onReorder, onUpdateDelay } = props;
  const [editing, setEditing] = useState<number | null>(null);
  const [draft, setDraft] = useState("");
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: DRAG_DISTANCE_PX } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  if (events.length === 0) {
    return (
      <div className="rounded-xl border border-dashed px-6 py-10 text-center">
        <p className="text-sm font-medium">{t("editor.noEvents")}</p>
        <p className="mt-1 text-xs text-muted-foreground">{t("editor.noEventsHint")}</p>
      </div>
    );
  }

  const onDragEnd = ({ active, over }: DragEndEvent) => {
    if (!over || active.id === over.id) return;
    const from = events.findIndex((e) => e._uid === active.id);
    const to = events.findIndex((e) => e._uid === over.id);
    if (from < 0 || to < 0) return;
    onReorder(arrayMove(events, from, to));
  };

  const commit = (index: number) => {
    onUpdateDelay(index, parseDelay(draft));
    setEditing(null);
  };

  return (
    <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
      <SortableContext items={events.map((e) => e._uid)} strategy={rectSortingStrategy}>
        <ul
          aria-label={t("editor.recordedEvents")}
          data-testid="steps-strip"
          // Row gaps leave room for each chip's checkbox below it.
          className="flex flex-wrap items-center gap-y-7 rounded-xl border bg-muted/30 px-3 pt-4 pb-9"
        >
          {events.map((event, index) => (
            <SortableStep
              key={event._uid}
              {...props}
              event={event}
              index={index}
              last={index === events.length - 1}
              connector={
                <DelayConnector
                  delay={event.delay}
                  editing={editing === index}
                  draft={draft}
                  disabled={disabled}
                  onDraftChange={setDraft}
                  onCommit={() => commit(index)}
                  onStartEdit={() => {
                    setEditing(index);
                    setDraft(String(event.delay));
                  }}
                />
              }
            />
          ))}
        </ul>
      </SortableContext>
    </DndContext>
  );
}

interface DelayConnectorProps {
  delay: number;
  editing: boolean;
  draft: string;
  disabled: boolean;
  onDraftChange: (text: string) => void;
  onCommit: () => void;
  onStartEdit: () => void;
}

/** The wait before a step: a line that grows with it, and a label that edits it. */
export function DelayConnector({
  delay,
  editing,
  draft,
  disabled,
  onDraftChange,
  onCommit,
  onStartEdit,
}: DelayConnectorProps) {
  const { t } = useTranslation();
  return (
    <div
      className="flex shrink-0 items-center px-1"
      style={{ width: connectorWidth(delay) }}
      data-testid="delay-connector"
    >
      <span className="h-px flex-1 bg-border" />
      {editing ? (
        <input
          type="number"
          min={0}
          autoFocus
          aria-label={t("editor.delay")}
          value={draft}
          onChange={(e) => onDraftChange(e.target.value)}
          onBlur={onCommit}
          onKeyDown={(e) => e.key === "Enter" && onCommit()}
          className="h-6 w-14 shrink-0 [appearance:textfield] rounded border border-ring bg-background px-1 text-center font-mono text-[11px] outline-none [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none"
        />
      ) : (
        <button
          type="button"
          disabled={disabled}
          onClick={onStartEdit}
          className="shrink-0 rounded px-1 font-mono text-[10px] text-muted-foreground tabular-nums hover:bg-accent hover:text-foreground disabled:pointer-events-none"
        >
          {delay}ms
        </button>
      )}
      <span className="h-px flex-1 bg-border" />
    </div>
  );
}

function useKeyName(event: TaggedStep): string {
  const [name, setName] = useState("");
  const scanCode = event.event_type === "Keyboard" ? event.data.scan_code : null;
  const virtualKey = event.event_type === "Keyboard" ? event.data.virtual_key : null;
  useEffect(() => {
    if (scanCode === null || virtualKey === null) return;
    let live = true;
    invoke("get_key_name", { scanCode, virtualKey }).then(
      (n) => live && setName(n),
      (err: unknown) => {
        console.error("get_key_name failed:", err);
        if (live) setName("");
      },
    );
    return () => {
      live = false;
    };
  }, [scanCode, virtualKey]);
  return name;
}

/** What a chip shows: the key or mouse action with an arrow for press or release. */
export function EventIcon({
  event,
  keyName,
  className,
}: {
  event: TaggedStep;
  keyName: string;
  className?: string;
}) {
  if (event.event_type === "Hid") return null;
  const mouse =
    event.event_type === "Mouse"
      ? getMouseInfo(event.data.button_flags, event.data.button_data)
      : null;
  const label = mouse ? mouse.label : keyName || "…";
  const up = isRelease(event);
  const arrow = !mouse?.wheel;
  return (
    <Tooltip content={`${mouse ? mouse.label : keyName} ${up ? "up" : "down"}`}>
      <span className={cn("inline-flex items-center gap-1", className)}>
        <span className="font-medium">{label}</span>
        {arrow &&
          (up ? (
            <span className="text-muted-foreground/60">↑</span>
          ) : (
            <span className="text-primary">↓</span>
          ))}
      </span>
    </Tooltip>
  );
}

type SortableStepProps = MacroStepsTableProps & {
  event: TaggedStep;
  index: number;
  last: boolean;
  connector: ReactNode;
};

/** One step: its connector, then its chip, dragged by the chip. */
export function SortableStep({
  event,
  index,
  last,
  connector,
  disabled,
  selectedIndices,
  remappingIndex,
  onRemove,
  onToggleSelect,
  onShiftClick,
  onInsertAbove,
  onInsertBelow,
  onBumpDelayBeforeNext,
  onRequestRemapKey,
}: SortableStepProps) {
  const { t } = useTranslation();
  const keyName = useKeyName(event);
  const { attributes, listeners, setNodeRef, transform, transition, isDragging } = useSortable({
    id: event._uid,
  });
  const selected = selectedIndices.has(index);
  const remapping = remappingIndex === index;
  const hid = event.event_type === "Hid";
  const up = isRelease(event);

  const chip = (
    <div
      {...attributes}
      {...listeners}
      data-testid="step-chip"
      className={cn(
        "relative flex h-9 cursor-grab items-center rounded-md border px-2.5 text-sm whitespace-nowrap select-none active:cursor-grabbing",
        focusRing.control,
        // Press and release marks are drawn inside the border, so every chip keeps one size
        // and its label stays centred.
        hid
          ? "border-dashed bg-muted text-xs text-muted-foreground"
          : up
            ? "bg-muted text-foreground/80 shadow-[inset_0_2px_0_var(--border)]"
            : "bg-card shadow-[inset_0_-2px_0_var(--primary),0_1px_2px_rgb(0_0_0/0.06)]",
        selected && "border-primary/60 bg-primary/10",
        remapping && "outline-2 outline-offset-2 outline-primary",
      )}
    >
      {hid ? t("editor.hidStep") : <EventIcon event={event} keyName={keyName} />}
    </div>
  );

  const itemClass =
    "flex items-center gap-2 rounded px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent";

  return (
    <li
      ref={setNodeRef}
      style={{
        transform: CSS.Translate.toString(transform),
        transition,
        opacity: isDragging ? 0.5 : undefined,
        zIndex: isDragging ? 10 : undefined,
      }}
      className="group/step relative flex items-center"
    >
      {connector}
      <div className="relative">
        <ContextMenu.Root>
          <ContextMenu.Trigger asChild disabled={disabled}>
            {chip}
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            <ContextMenu.Content className="z-50 min-w-52 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg">
              {event.event_type === "Keyboard" && (
                <>
                  <ContextMenu.Item
                    className={itemClass}
                    disabled={remapping}
                    onSelect={() => onRequestRemapKey(index)}
                  >
                    <Keyboard className="size-4" />
                    {t("editor.changeKey")}
                  </ContextMenu.Item>
                  <ContextMenu.Separator className="my-1 h-px bg-border" />
                </>
              )}
              <ContextMenu.Item className={itemClass} onSelect={() => onInsertAbove(index)}>
                <ArrowUpToLine className="size-4" />
                {t("editor.duplicateAbove")}
              </ContextMenu.Item>
              <ContextMenu.Item className={itemClass} onSelect={() => onInsertBelow(index)}>
                <ArrowDownToLine className="size-4" />
                {t("editor.duplicateBelow")}
              </ContextMenu.Item>
              <ContextMenu.Separator className="my-1 h-px bg-border" />
              <ContextMenu.Item
                className={itemClass}
                disabled={last}
                onSelect={() => onBumpDelayBeforeNext(index, 100)}
              >
                <Timer className="size-4" />
                {t("editor.waitBeforeNext")}
              </ContextMenu.Item>
              <ContextMenu.Separator className="my-1 h-px bg-border" />
              <ContextMenu.Item
                className={cn(
                  itemClass,
                  "text-destructive-foreground data-[highlighted]:bg-destructive/10",
                )}
                onSelect={() => onRemove(index)}
              >
                <Trash2 className="size-4" />
                {t("editor.deleteStep")}
              </ContextMenu.Item>
            </ContextMenu.Content>
          </ContextMenu.Portal>
        </ContextMenu.Root>
        <Checkbox
          aria-label={t("editor.select")}
          checked={selected}
          disabled={disabled}
          // The click decides, so a Shift-click never toggles on its way to the range.
          onClick={(e) => (e.shiftKey ? onShiftClick(index) : onToggleSelect(index, !selected))}
          className={cn(
            "absolute top-full left-1/2 mt-1.5 -translate-x-1/2",
            selected
              ? "opacity-100"
              : "opacity-0 group-hover/step:opacity-100 focus-visible:opacity-100",
          )}
        />
      </div>
    </li>
  );
}
