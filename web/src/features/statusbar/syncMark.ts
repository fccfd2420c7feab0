// What the sync mark shows for the store's sync state at a given time.
import type { SyncStatus } from "@/stores/app";

/** The save countdown the mark fills over: the delay of a script-state upload. */
export const FILL_DURATION_MS = 2000;
/** How often the countdown is redrawn while uploads wait. */
export const COUNTDOWN_TICK_MS = 80;

export type SyncMark =
  | { kind: "offline" }
  | { kind: "error" }
  | { kind: "pending"; secs: number; fill: number }
  | { kind: "syncing" }
  | { kind: "synced" }
  | { kind: "idle" };

export function syncMark(
  status: SyncStatus,
  pendingSyncCount: number,
  nextSyncAt: number | null,
  now: number,
  reachable = true,
): SyncMark {
  if (status === "error") return { kind: "error" };
  // Once a failure has been shown: nothing is saved while the service does not answer.
  if (!reachable) return { kind: "offline" };
  if (pendingSyncCount > 0) {
    const remaining = Math.max(0, (nextSyncAt ?? now) - now);
    const fill = Math.min(1, Math.max(0, (FILL_DURATION_MS - remaining) / FILL_DURATION_MS));
    return { kind: "pending", secs: Math.ceil(remaining / 1000), fill };
  }
  if (status === "syncing") return { kind: "syncing" };
  if (status === "synced") return { kind: "synced" };
  return { kind: "idle" };
}
