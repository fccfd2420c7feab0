import { AppWindow, Cloud, CloudOff, Play, Square, TriangleAlert } from "lucide-react";
import { useLayoutEffect, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useProfiles } from "@/api/profiles";
import { useServiceReachable } from "@/api/serviceStatus";
import { Tooltip } from "@/components/ui/tooltip";
import { profileTitle } from "@/features/profiles/programs";
import { APP_REVISION, APP_VERSION } from "@/lib/build";
import { cn } from "@/lib/cn";
import { useAppStore } from "@/stores/app";
import {
  useActiveProfile,
  useRunningMacroCount,
  useRunningScriptIds,
  useScriptErrorFlash,
} from "./coreActivity";
import { COUNTDOWN_TICK_MS, syncMark, type SyncMark } from "./syncMark";

/** Any server id but the two others reads as production. */
const environmentKey = (id: string) =>
  id === "dev" ? "statusBar.dev" : id === "staging" ? "statusBar.staging" : "statusBar.production";

function Indicator({
  tip,
  testId,
  className,
  children,
}: {
  tip: string;
  testId: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Tooltip content={tip}>
      <span
        data-testid={testId}
        aria-label={tip}
        className={cn("inline-flex min-w-0 items-center gap-1.5 whitespace-nowrap", className)}
      >
        {children}
      </span>
    </Tooltip>
  );
}

/** A count of what runs: green while something does, dimmed otherwise. */
function CountIndicator({
  kind,
  count,
  icon,
}: {
  kind: "macros" | "scripts";
  count: number;
  icon: ReactNode;
}) {
  const { t } = useTranslation();
  const none = kind === "macros" ? "statusBar.noMacrosRunning" : "statusBar.noScriptsRunning";
  return (
    <Indicator
      tip={count > 0 ? t(`statusBar.${kind}Running`, { count }) : t(none)}
      testId={`status-${kind}`}
      className={count > 0 ? "text-emerald-600 dark:text-emerald-400" : "text-muted-foreground/70"}
    >
      {icon}
      {t(`statusBar.${kind}`, { count })}
    </Indicator>
  );
}

/** The current time, redrawn every tick while `ticking`. */
function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  // Before paint, so a countdown that starts never shows a time read long before.
  useLayoutEffect(() => {
    if (!ticking) return;
    const update = () => setNow(Date.now());
    update();
    const id = setInterval(update, COUNTDOWN_TICK_MS);
    return () => clearInterval(id);
  }, [ticking]);
  return now;
}

function SyncIcon({ mark }: { mark: SyncMark }) {
  const icon = "size-3.5";
  switch (mark.kind) {
    case "offline":
      return <CloudOff className={cn(icon, "text-muted-foreground")} />;
    case "error":
      return <CloudOff className={cn(icon, "animate-pulse text-destructive-foreground")} />;
    case "pending": {
      const share = Math.round(mark.fill * 100);
      // The amber cloud is cut away from the top down to the remaining share.
      const clip = { clipPath: `inset(${100 - share}% 0 0 0)` } as CSSProperties;
      return (
        <span className="relative inline-flex" data-fill={share}>
          <Cloud className={cn(icon, "text-muted-foreground/40")} />
          <Cloud
            className={cn(icon, "absolute inset-0 fill-amber-500/70 text-amber-500")}
            style={clip}
          />
        </span>
      );
    }
    case "syncing":
      return <Cloud className={cn(icon, "animate-pulse opacity-50")} />;
    case "synced":
      return <Cloud className={cn(icon, "text-emerald-600 dark:text-emerald-400")} />;
    default:
      return <Cloud className={cn(icon, "text-muted-foreground/40")} />;
  }
}

function useSyncMarkText(mark: SyncMark): string {
  const { t } = useTranslation();
  switch (mark.kind) {
    case "offline":
      return t("statusBar.notSynced");
    case "error":
      return t("statusBar.syncFailed");
    case "pending":
      return mark.secs > 0 ? t("statusBar.savingIn", { secs: mark.secs }) : t("statusBar.saving");
    case "syncing":
      return t("statusBar.syncing");
    case "synced":
      return t("statusBar.allSaved");
    default:
      return t("statusBar.noPending");
  }
}

/** The row at the foot of the frame: what the core runs, and whether the cloud is current. */
export function StatusBar({ style }: { style?: CSSProperties }) {
  const { t } = useTranslation();
  const active = useActiveProfile();
  const profiles = useProfiles().data;
  // Named as the profiles page names it, so the global profile reads "Global" here too.
  const known = active && profiles?.find((p) => p.id === active.id);
  const profileName = known ? profileTitle(known, t("profiles.global")) : (active?.name ?? null);
  const macroCount = useRunningMacroCount();
  const scriptCount = useRunningScriptIds().length;
  const scriptError = useScriptErrorFlash();
  const serverId = useAppStore((s) => s.serverId);
  const syncStatus = useAppStore((s) => s.syncStatus);
  const pendingSyncCount = useAppStore((s) => s.pendingSyncCount);
  const nextSyncAt = useAppStore((s) => s.nextSyncAt);
  const reachable = useServiceReachable();
  const now = useNow(pendingSyncCount > 0);
  const mark = syncMark(syncStatus, pendingSyncCount, nextSyncAt, now, reachable);
  const syncText = useSyncMarkText(mark);

  return (
    <footer
      data-testid="status-bar"
      style={style}
      className="flex h-6 shrink-0 items-center gap-6 border-t bg-background px-3 text-[11px] text-muted-foreground select-none"
    >
      <Indicator tip={t("statusBar.activeApplication")} testId="status-active-profile">
        <AppWindow className="size-3.5 shrink-0" />
        <span className="max-w-48 truncate text-foreground/80">
          {profileName ?? t("statusBar.none")}
        </span>
      </Indicator>
      <CountIndicator kind="macros" count={macroCount} icon={<Square className="size-3" />} />
      <CountIndicator kind="scripts" count={scriptCount} icon={<Play className="size-3" />} />
      {scriptError !== null && (
        <Indicator
          tip={scriptError}
          testId="status-script-error"
          className="animate-pulse font-medium text-destructive-foreground"
        >
          <TriangleAlert className="size-3.5" />
          {t("statusBar.scriptError")}
        </Indicator>
      )}
      <Indicator tip={t("statusBar.apiEnvironment")} testId="status-environment">
        <Cloud className="size-3.5" />
        {t(environmentKey(serverId))}
      </Indicator>
      {!reachable && (
        <Indicator
          tip={t("statusBar.offlineTip")}
          testId="status-offline"
          className="font-medium text-destructive-foreground"
        >
          <CloudOff className="size-3.5" />
          {t("statusBar.offline")}
        </Indicator>
      )}
      <Indicator tip={syncText} testId="status-sync">
        <span data-mark={mark.kind}>
          <SyncIcon mark={mark} />
        </span>
      </Indicator>
      <Tooltip content={`${t("statusBar.build")} ${APP_REVISION}`}>
        <span
          data-testid="status-version"
          className="ml-auto font-mono text-[10.5px] text-muted-foreground/70 select-text"
        >
          {APP_VERSION} · {APP_REVISION}
        </span>
      </Tooltip>
    </footer>
  );
}
