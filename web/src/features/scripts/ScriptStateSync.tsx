import { useEffect } from "react";
import { ApiError } from "@/api/client";
import { registerPendingWork } from "@/api/pendingWork";
import { scriptsService } from "@/api/scripts";
import { listen, release } from "@/bridge";
import { useAppStore } from "@/stores/app";
import { StateSync } from "./stateSync";

/** A refusal of the request itself (other than a timeout or a rate limit) will not change. */
const retryable = (err: unknown) =>
  !(err instanceof ApiError) || err.status >= 500 || err.status === 408 || err.status === 429;

/** Uploads the running scripts' states for the life of the interface; draws nothing. */
export function ScriptStateSync() {
  useEffect(() => {
    const store = useAppStore;
    const sync = new StateSync({
      upload: (id, state) => scriptsService.updateScript({ id, state }),
      getStatus: () => store.getState().syncStatus,
      setStatus: (status) => store.getState().setSyncStatus(status),
      pendingCount: () => store.getState().pendingSyncCount,
      addPending: (dueAt) => store.getState().addPendingSync(dueAt),
      removePending: () => store.getState().removePendingSync(),
      setNextSyncAt: (nextSyncAt) => store.setState({ nextSyncAt }),
      retryable,
    });
    const pending = listen("script-state-changed", ({ payload }) => {
      if (!Array.isArray(payload) || typeof payload[0] !== "string") return;
      const state = payload[1];
      if (typeof state !== "object" || state === null || Array.isArray(state)) return;
      sync.changed(payload[0], state);
    });
    // A hidden window may be closed next: what waits goes now.
    const onHide = () => {
      if (document.visibilityState === "hidden") sync.flush();
    };
    const onPageHide = () => sync.flush();
    document.addEventListener("visibilitychange", onHide);
    window.addEventListener("pagehide", onPageHide);
    // Sign-out sends what waits while the token is still there.
    const unregister = registerPendingWork(() => sync.drain());
    return () => {
      unregister();
      release(pending);
      document.removeEventListener("visibilitychange", onHide);
      window.removeEventListener("pagehide", onPageHide);
      sync.dispose();
    };
  }, []);
  return null;
}
