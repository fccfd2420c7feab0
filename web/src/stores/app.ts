import { create } from "zustand";
import { invoke } from "@/bridge";
import { apiClient } from "@/api/client";
import { queryClient } from "@/api/queryClient";
import { resetServiceStatus } from "@/api/serviceStatus";
import {
  getServerUrl,
  loadServerId,
  SERVER_KEY,
  serverAtIndex,
  serverIndex,
  storeServerId,
  type ServerId,
} from "@/api/servers";

/** Outcome of the latest synchronisation with the core or upload to the service. */
export type SyncStatus = "idle" | "syncing" | "synced" | "error";

interface AppState {
  /** The server `apiClient` talks to. */
  serverId: ServerId;
  /** Outcome of the latest synchronisation or upload. */
  syncStatus: SyncStatus;
  /** Scripts whose changed state waits for its upload. */
  pendingSyncCount: number;
  /** When the next pending upload is due (ms since the epoch), or null. */
  nextSyncAt: number | null;
  setSyncStatus: (status: SyncStatus) => void;
  addPendingSync: (dueAt: number) => void;
  removePendingSync: () => void;
  setServerId: (id: ServerId) => void;
}

export const useAppStore = create<AppState>()((set, get) => ({
  serverId: loadServerId(),
  syncStatus: "idle",
  pendingSyncCount: 0,
  nextSyncAt: null,
  setSyncStatus: (syncStatus) => set({ syncStatus }),
  addPendingSync: (dueAt) =>
    set((s) => ({ pendingSyncCount: s.pendingSyncCount + 1, nextSyncAt: dueAt })),
  removePendingSync: () =>
    set((s) => {
      const pendingSyncCount = Math.max(0, s.pendingSyncCount - 1);
      return pendingSyncCount === 0 ? { pendingSyncCount, nextSyncAt: null } : { pendingSyncCount };
    }),
  setServerId: (id) => {
    // The server already chosen: nothing changes, and the sign-in kept for it stays.
    if (id === get().serverId) return;
    storeServerId(id);
    apiClient.setBaseUrl(getServerUrl(id));
    apiClient.setToken(null);
    // The core keeps the choice too; the token it stores belongs to the old server.
    invoke("save_server_index", { index: serverIndex(id) }).catch(() => {});
    invoke("clear_auth_token").catch(() => {});
    queryClient.clear();
    resetServiceStatus();
    set({ serverId: id });
  },
}));

/**
 * With no choice in local storage (a new web view profile), takes the one the core kept.
 * Only the address changes: the core's token belongs to that same server.
 */
export async function restoreServerChoice(): Promise<void> {
  if (window.localStorage.getItem(SERVER_KEY) !== null) return;
  const id = serverAtIndex(await invoke("get_server_index").catch(() => null));
  if (id === null || window.localStorage.getItem(SERVER_KEY) !== null) return;
  storeServerId(id);
  apiClient.setBaseUrl(getServerUrl(id));
  useAppStore.setState({ serverId: id });
}
