import { Globe, Plus } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useParams } from "react-router";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { AddProfileDialog } from "./AddProfileDialog";
import { AppIcon } from "./AppIcon";
import { useMacros } from "@/api/macros";
import { useProfiles } from "@/api/profiles";
import { isUnreachable, useServiceReachable } from "@/api/serviceStatus";
import type { ProfileRecord } from "@/api/client";
import { useVirtualRows } from "@/components/virtualRows";
import { usePrefetchAppIcons } from "./iconCache";
import {
  countMacros,
  extractProgramName,
  findGlobalProfile,
  profileRoute,
  sortApplicationProfiles,
} from "./programs";

interface EntryProps {
  index: number;
  active: boolean;
  icon: ReactNode;
  label: string;
  count: number;
  onClick: () => void;
}

function SidebarEntry({ index, active, icon, label, count, onClick }: EntryProps) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      onClick={onClick}
      data-entry-index={index}
      aria-current={active ? "true" : undefined}
      className={cn(
        "group flex w-full items-center gap-2.5 rounded-md py-1.5 pr-2 text-left transition-colors",
        active ? "bg-primary/8" : "hover:bg-accent",
      )}
    >
      <span
        aria-hidden
        className={cn("h-7 w-1 shrink-0 rounded-r-full", active ? "bg-primary" : "bg-transparent")}
      />
      <span className="grid size-7 shrink-0 place-items-center rounded-md border bg-background">
        {icon}
      </span>
      <span className="min-w-0 flex-1">
        <span className={cn("block truncate text-sm", active ? "font-semibold" : "font-medium")}>
          {label}
        </span>
        <span className="block text-xs text-muted-foreground">
          {t("profiles.macroCount", { count })}
        </span>
      </span>
    </button>
  );
}

/** An entry's height with the gap below it. */
const ENTRY_HEIGHT = 50;

interface EntriesProps {
  global: ProfileRecord | undefined;
  apps: ProfileRecord[];
  scroller: HTMLElement | null;
}

/** The global profile first, then the programs', only those in view drawn. */
function ProfileEntries({ global, apps, scroller }: EntriesProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { profileId } = useParams();
  const macros = useMacros();
  const counts = useMemo(() => countMacros(macros.data ?? []), [macros.data]);
  const entries = useMemo(() => (global ? [global, ...apps] : apps), [global, apps]);
  const { virtualizer, onKeyDown, onFocus, containerRef } = useVirtualRows({
    count: entries.length,
    scrollElement: scroller,
    estimate: ENTRY_HEIGHT,
  });
  return (
    <div
      ref={containerRef}
      role="list"
      aria-label={t("profiles.title")}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      className="relative w-full"
      style={{ height: virtualizer.getTotalSize() }}
    >
      {virtualizer.getVirtualItems().map((row) => {
        const p = entries[row.index]!;
        const isGlobal = p === global;
        return (
          <div
            key={p.id}
            role="listitem"
            aria-setsize={entries.length}
            aria-posinset={row.index + 1}
            data-index={row.index}
            ref={virtualizer.measureElement}
            className="absolute top-0 left-0 w-full pb-0.5"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            <SidebarEntry
              index={row.index}
              active={p.id === profileId}
              icon={
                isGlobal ? (
                  <Globe className="size-4 text-muted-foreground" strokeWidth={1.75} />
                ) : (
                  <AppIcon filePath={p.file_path} />
                )
              }
              label={isGlobal ? t("profiles.global") : extractProgramName(p.file_path as string)}
              count={
                isGlobal
                  ? (counts.byProfile.get(p.id) ?? 0) + counts.unassigned
                  : (counts.byProfile.get(p.id) ?? 0)
              }
              onClick={() => void navigate(profileRoute(p.id))}
            />
          </div>
        );
      })}
    </div>
  );
}

export function ProfileSidebar() {
  const { t } = useTranslation();
  const [adding, setAdding] = useState(false);
  const profiles = useProfiles();
  const reachable = useServiceReachable();
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);

  const list = useMemo(() => profiles.data ?? [], [profiles.data]);
  const global = findGlobalProfile(list);
  const apps = useMemo(() => sortApplicationProfiles(list), [list]);
  usePrefetchAppIcons(apps.map((p) => p.file_path as string));

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex h-12 shrink-0 items-center justify-between border-b px-4">
        <h2 className="text-sm font-semibold">{t("profiles.title")}</h2>
        <Tooltip content={t("profiles.addProfile")}>
          <Button
            size="icon"
            variant="ghost"
            className="size-7"
            aria-label={t("profiles.addProfile")}
            disabled={!reachable}
            onClick={() => setAdding(true)}
          >
            <Plus />
          </Button>
        </Tooltip>
      </div>
      {/* Opaque, so that the browser scrolls it as a layer of its own: a see-through one is
          drawn again whole at each scroll step. */}
      <div
        ref={setScroller}
        className="min-h-0 flex-1 overflow-auto bg-background py-2 pr-2"
        data-testid="profile-list"
      >
        {profiles.isPending &&
          [0, 1, 2, 3].map((i) => (
            <div key={i} className="mx-3 my-1.5 h-9 animate-pulse rounded-md bg-muted" />
          ))}
        {/* What the cache holds stays in view; offline, the frame's notice says why it is old. */}
        {profiles.isError && !profiles.data && !isUnreachable(profiles.error) && (
          <div className="px-4 py-6 text-center text-sm text-muted-foreground">
            <p>{t("profiles.loadFailed")}</p>
            <Button
              variant="outline"
              size="sm"
              className="mt-3"
              onClick={() => void profiles.refetch()}
            >
              {t("profiles.tryAgain")}
            </Button>
          </div>
        )}
        {profiles.data && <ProfileEntries global={global} apps={apps} scroller={scroller} />}
      </div>
      <AddProfileDialog open={adding} onOpenChange={setAdding} />
    </div>
  );
}
