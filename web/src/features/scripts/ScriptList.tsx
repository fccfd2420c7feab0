import * as ContextMenu from "@radix-ui/react-context-menu";
import { Loader2, Play, Plus, Search, Square } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptRecord } from "@/api/scripts";
import { useServiceReachable } from "@/api/serviceStatus";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Tooltip } from "@/components/ui/tooltip";
import { ScriptMarkers } from "@/features/marketplace/ScriptMarkers";
import { cn } from "@/lib/cn";

/** The scripts whose name holds the trimmed search text, in any case; all for a blank one. */
export function filterScripts(scripts: ScriptRecord[], search: string): ScriptRecord[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return scripts;
  return scripts.filter((s) => (s.name ?? "").toLowerCase().includes(needle));
}

interface ScriptListProps {
  scripts: ScriptRecord[];
  selectedId: string | null;
  running: ReadonlySet<string>;
  togglingId: string | null;
  search: string;
  onSearch: (text: string) => void;
  onSelect: (id: string) => void;
  onToggle: (script: ScriptRecord) => void;
  onDuplicate: (script: ScriptRecord) => void;
  onDelete: (id: string) => void;
  onAdd: () => void;
}

export function ScriptList(props: ScriptListProps) {
  const { t } = useTranslation();
  const shown = filterScripts(props.scripts, props.search);
  const reachable = useServiceReachable();
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center justify-between px-4 pt-4 pb-2">
        <h1 className="text-base font-semibold tracking-tight">{t("scripts.title")}</h1>
        <Tooltip content={t("scripts.add")}>
          <Button
            size="icon"
            variant="ghost"
            aria-label={t("scripts.add")}
            disabled={!reachable}
            onClick={props.onAdd}
          >
            <Plus />
          </Button>
        </Tooltip>
      </div>
      <div className="relative px-4 pb-3">
        <Search className="pointer-events-none absolute top-1/2 left-6.5 size-3.5 -translate-y-[calc(50%+6px)] text-muted-foreground" />
        <Input
          aria-label={t("scripts.search")}
          placeholder={t("scripts.search")}
          value={props.search}
          onChange={(e) => props.onSearch(e.target.value)}
          className="pl-8"
        />
      </div>
      <ul className="min-h-0 flex-1 overflow-y-auto px-2 pb-2" aria-label={t("scripts.title")}>
        {shown.map((script) => (
          <ScriptRow key={script.id} script={script} {...props} />
        ))}
        {shown.length === 0 && props.scripts.length > 0 && (
          <li className="px-3 py-6 text-center text-xs text-muted-foreground">
            {t("scripts.noMatches")}
          </li>
        )}
      </ul>
    </div>
  );
}

const itemClass =
  "flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none select-none data-[highlighted]:bg-accent";

function ScriptRow({
  script,
  selectedId,
  running,
  togglingId,
  onSelect,
  onToggle,
  onDuplicate,
  onDelete,
}: ScriptListProps & { script: ScriptRecord }) {
  const { t } = useTranslation();
  const reachable = useServiceReachable();
  const selected = script.id === selectedId;
  const isRunning = running.has(script.id);
  const name = script.name ?? t("scripts.unnamed");
  return (
    <li>
      <ContextMenu.Root>
        <ContextMenu.Trigger asChild>
          <div
            data-testid="script-row"
            data-selected={selected || undefined}
            className={cn(
              "group relative flex items-center gap-1 rounded-md pr-1",
              selected ? "bg-accent" : "hover:bg-accent/50",
            )}
          >
            {selected && (
              <span aria-hidden className="absolute inset-y-1 left-0 w-0.5 rounded bg-primary" />
            )}
            <button
              type="button"
              aria-current={selected || undefined}
              className="flex min-w-0 flex-1 flex-col px-3 py-2 text-left text-sm"
              onClick={() => onSelect(script.id)}
            >
              <TruncatedName name={name} />
              <ScriptMarkers script={script} />
            </button>
            <StartStopButton
              running={isRunning}
              busy={togglingId === script.id}
              onClick={() => onToggle(script)}
              size="sm"
            />
          </div>
        </ContextMenu.Trigger>
        <ContextMenu.Portal>
          <ContextMenu.Content className="z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg">
            <ContextMenu.Item className={itemClass} onSelect={() => onToggle(script)}>
              {isRunning ? t("scripts.stop") : t("scripts.start")}
            </ContextMenu.Item>
            <ContextMenu.Item className={itemClass} onSelect={() => onSelect(script.id)}>
              {t("scripts.edit")}
            </ContextMenu.Item>
            <ContextMenu.Item
              className={itemClass}
              disabled={!reachable}
              onSelect={() => onDuplicate(script)}
            >
              {t("scripts.duplicate")}
            </ContextMenu.Item>
            <ContextMenu.Separator className="my-1 h-px bg-border" />
            <ContextMenu.Item
              className={cn(
                itemClass,
                "text-destructive-foreground data-[highlighted]:bg-destructive/10",
              )}
              disabled={!reachable}
              onSelect={() => onDelete(script.id)}
            >
              {t("scripts.delete")}
            </ContextMenu.Item>
          </ContextMenu.Content>
        </ContextMenu.Portal>
      </ContextMenu.Root>
    </li>
  );
}

interface StartStopButtonProps {
  running: boolean;
  busy: boolean;
  onClick: () => void;
  size: "sm" | "md";
}

/** A green square while running, a play icon otherwise, a spinner while in flight. */
export function StartStopButton({ running, busy, onClick, size }: StartStopButtonProps) {
  const { t } = useTranslation();
  const label = running ? t("scripts.stopScript") : t("scripts.startScript");
  if (size === "md") {
    return (
      <Tooltip content={label}>
        <Button
          size="sm"
          variant={running ? "destructive" : "primary"}
          aria-label={label}
          disabled={busy}
          onClick={onClick}
        >
          {busy ? <Loader2 className="animate-spin" /> : running ? <Square /> : <Play />}
          {running ? t("scripts.stop") : t("scripts.start")}
        </Button>
      </Tooltip>
    );
  }
  return (
    <Tooltip content={label}>
      <button
        type="button"
        aria-label={label}
        disabled={busy}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
        className="rounded p-1.5 text-muted-foreground hover:bg-background hover:text-foreground disabled:opacity-60"
      >
        {busy ? (
          <Loader2 className="size-3.5 animate-spin" data-testid="toggle-spinner" />
        ) : running ? (
          <Square className="size-3.5 fill-emerald-500 text-emerald-500" />
        ) : (
          <Play className="size-3.5" />
        )}
      </button>
    </Tooltip>
  );
}

/** A name cut short with an ellipsis when too long: the whole name then shows on hover. */
function TruncatedName({ name }: { name: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [open, setOpen] = useState(false);
  const cut = () => {
    const el = ref.current;
    return !!el && el.scrollWidth > el.clientWidth;
  };
  return (
    <Tooltip content={name} side="right" open={open} onOpenChange={(o) => setOpen(o && cut())}>
      <span ref={ref} className="truncate" data-testid="script-row-name">
        {name}
      </span>
    </Tooltip>
  );
}
