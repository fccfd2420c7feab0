import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Navigate, Outlet } from "react-router";
import { apiClient } from "@/api/client";
import { invoke } from "@/bridge";
import { macroListSource, type MacroSource } from "@/api/macros";
import { profileKeys } from "@/api/profiles";
import { startEnabledScripts, syncMacrosToCore, syncProfilesToCore } from "@/api/sync";
import { useAuthStore } from "./authStore";

/**
 * The list as read, handed on once the page has had a frame to draw it: writing a large set
 * for the core at sign-in takes a while, and the user would wait for it before seeing the
 * list. A page out of sight draws no frames: the timer ends the wait there.
 */
const afterNextFrame = (source: MacroSource): MacroSource => ({
  getMacros: async () => {
    const list = await source.getMacros();
    await new Promise<void>((resolve) => {
      requestAnimationFrame(() => setTimeout(resolve));
      setTimeout(resolve, 250);
    });
    return list;
  },
});

/**
 * Restores the sign-in each time it mounts (at start, and after each sign-in): the core's
 * stored token, then the user from the service, then the records handed to the core.
 */
export async function restoreSignIn(client: QueryClient): Promise<void> {
  try {
    await restore(client);
  } finally {
    useAuthStore.getState().setKnown();
  }
}

async function restore(client: QueryClient): Promise<void> {
  const stored = await invoke("get_auth_token").catch(() => null);
  if (typeof stored === "string" && stored !== "") apiClient.setToken(stored);
  if (!apiClient.hasToken) return;
  try {
    useAuthStore.getState().setUser(await apiClient.getMe());
    void syncMacrosToCore(afterNextFrame(macroListSource(client)));
    // A new account gets its "Default" profile here, after the pages may have read the list.
    void syncProfilesToCore().then((changed) => {
      if (changed) void client.invalidateQueries({ queryKey: profileKeys.all });
    });
    void startEnabledScripts();
  } catch {
    // A refused token leads to the sign-in page; the stored copy stays for the next start.
    apiClient.setToken(null);
    useAuthStore.getState().logout();
  }
}

export function AuthGuard() {
  const { t } = useTranslation();
  const [loading, setLoading] = useState(true);
  const user = useAuthStore((s) => s.user);
  const client = useQueryClient();

  useEffect(() => {
    let live = true;
    void restoreSignIn(client).finally(() => {
      if (live) setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [client]);

  if (loading) {
    return (
      <div
        className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground"
        role="status"
      >
        <Loader2 className="size-6 animate-spin" aria-hidden />
        <span className="text-sm">{t("auth.loading")}</span>
      </div>
    );
  }
  return user ? <Outlet /> : <Navigate to="/login" replace />;
}
