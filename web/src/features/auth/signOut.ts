import { apiClient } from "@/api/client";
import { settlePendingWork } from "@/api/pendingWork";
import { queryClient } from "@/api/queryClient";
import { invoke } from "@/bridge";
import { useAuthStore } from "./authStore";

/**
 * Signs out: the stored token goes, the running macros and scripts stop, and the query cache
 * is emptied whichever control asked, so another account never sees this one's records. What
 * still waits for its upload (a script's changed state) is sent first, while the token is
 * there. The control's own navigation takes the user to the sign-in page.
 */
export async function signOut(navigate: (path: string) => unknown): Promise<void> {
  await invoke("clear_auth_token").catch(() => {});
  // Each stop is asked for whatever the other answered: a script that cannot be stopped must
  // not leave the macros running. What the core cannot stop it keeps; sign-out goes on. The
  // scripts stop first, so that no change comes after the uploads that follow.
  await invoke("stop_all_scripts").catch(() => {});
  await invoke("stop_all_macros").catch(() => {});
  await settlePendingWork();
  // The service ends the token too; one it cannot reach keeps it until it expires unused.
  if (apiClient.hasToken) await apiClient.revokeToken().catch(() => {});
  apiClient.setToken(null);
  queryClient.clear();
  useAuthStore.getState().logout();
  await navigate("/login");
}
