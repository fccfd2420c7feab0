// The palette's global actions. Each reports its outcome in a toast.
import { toast } from "sonner";
import type { MacroRecord, ProfileRecord } from "@/api/client";
import { macroListSource } from "@/api/macros";
import { queryClient } from "@/api/queryClient";
import { syncMacrosToCore, syncProfilesToCore } from "@/api/sync";
import { invoke } from "@/bridge";
import { docsUrl } from "@/features/settings/links";
import { refreshRunningMacros } from "@/features/statusbar/coreActivity";
import { i18n } from "@/i18n";
import { useAppStore } from "@/stores/app";
import { useThemeStore } from "@/stores/theme";
import type { Theme } from "@/lib/theme";

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

/** A refused command arrives as a text, so only an error object lends its message. */
const failureText = (err: unknown, fallback: string) =>
  err instanceof Error && err.message ? err.message : fallback;

async function stopAll(
  command: "stop_all_scripts" | "stop_all_macros",
  done: string,
  failed: string,
): Promise<void> {
  try {
    await invoke(command);
    if (command === "stop_all_macros") refreshRunningMacros();
    toast.success(t(done));
  } catch (err) {
    toast.error(failureText(err, t(failed)));
  }
}

export const stopAllScripts = () =>
  stopAll("stop_all_scripts", "commandPalette.scriptsStopped", "commandPalette.stopScriptsFailed");

export const stopAllMacros = () =>
  stopAll("stop_all_macros", "commandPalette.macrosStopped", "commandPalette.stopMacrosFailed");

/**
 * Hands the macros and the profiles to the core under one toast. The sync actions never
 * reject; a failure shows as the "error" status, so the status is watched while they run.
 */
export async function forceSync(): Promise<boolean> {
  const id = toast.loading(t("commandPalette.syncing"));
  let failed = false;
  const stop = useAppStore.subscribe((s) => {
    if (s.syncStatus === "error") failed = true;
  });
  try {
    // Read from the service, not the cache: the user asked for what the service holds now.
    await Promise.all([
      syncMacrosToCore(macroListSource(queryClient, { fresh: true })),
      syncProfilesToCore(),
    ]);
  } catch {
    failed = true;
  } finally {
    stop();
  }
  if (failed) toast.error(t("commandPalette.syncFailed"), { id });
  else toast.success(t("commandPalette.syncComplete"), { id });
  return !failed;
}

const THEME_CYCLE: Record<Theme, Theme> = { system: "light", light: "dark", dark: "system" };

export const nextTheme = (theme: Theme): Theme => THEME_CYCLE[theme] ?? "system";

export function switchTheme(): void {
  const next = nextTheme(useThemeStore.getState().theme);
  useThemeStore.getState().setTheme(next);
  toast.success(t("commandPalette.themeSet", { theme: t(`theme.${next}`) }));
}

/** Opens the service's documentation in the browser; the local service has none. */
export function openDocumentation(): void {
  const url = docsUrl(useAppStore.getState().serverId);
  if (url === null) return;
  invoke("plugin:shell|open", { path: url }).catch((err: unknown) =>
    console.error("open documentation:", err),
  );
}

/**
 * Where a macro is edited: under its own profile, else the first profile for all programs,
 * else the first profile; the macros page when there is no profile at all.
 */
export function macroPath(
  macro: Pick<MacroRecord, "id" | "profile_id">,
  profiles: readonly ProfileRecord[],
): string {
  const profileId = macro.profile_id || profiles.find((p) => !p.file_path)?.id || profiles[0]?.id;
  return profileId ? `/macros/${profileId}/edit/${macro.id}` : "/macros";
}

/** The id of the macro whose editor is open at `pathname`, if any. */
export function editedMacroId(pathname: string): string | undefined {
  if (!pathname.startsWith("/macros")) return undefined;
  return /\/edit\/([^/]+)/.exec(pathname)?.[1];
}
