// Uploads of the scripts' stored states. A state is sent once it has been quiet for 2 s, but
// no change waits more than 6 s after the first unsent one. Per script one upload is in flight
// at a time and it carries the latest state; a failed one is tried again after a growing
// pause, and counts as pending while it waits; a flush sends whatever still waits (the page
// hides or goes), and a drain also waits for it to arrive (before sign-out).
import type { SyncStatus } from "@/stores/app";

export const DEBOUNCE_MS = 2000;
export const MAX_WAIT_MS = 6000;
export const SYNCED_FLASH_MS = 2500;
export const RETRY_BASE_MS = 1000;
export const RETRY_MAX_MS = 30_000;

type State = Record<string, unknown>;

export interface StateSyncHost {
  upload(id: string, state: State): Promise<unknown>;
  getStatus(): SyncStatus;
  setStatus(status: SyncStatus): void;
  pendingCount(): number;
  addPending(dueAt: number): void;
  removePending(): void;
  setNextSyncAt(at: number | null): void;
  /** Whether a failure is worth another try (a refusal of the request itself is not). */
  retryable?(err: unknown): boolean;
}

interface Entry {
  /** The debounce timer of an unsent burst. */
  timer?: ReturnType<typeof setTimeout>;
  /** When the first unsent change of the burst came; undefined when nothing waits. */
  firstChange?: number;
  /** The latest state of the burst. */
  state?: State;
  inFlight: boolean;
  /** The newest state handed over while an upload was in flight, sent when it ends. */
  queued?: State;
  retryTimer?: ReturnType<typeof setTimeout>;
  /** The state the waiting retry will send. */
  retryState?: State;
  failures: number;
}

export class StateSync {
  private readonly entries = new Map<string, Entry>();
  private errorTimer?: ReturnType<typeof setTimeout>;
  private readonly uploads = new Set<Promise<unknown>>();

  constructor(private readonly host: StateSyncHost) {}

  private entry(id: string): Entry {
    let e = this.entries.get(id);
    if (!e) this.entries.set(id, (e = { inFlight: false, failures: 0 }));
    return e;
  }

  /** A script's state changed. */
  changed(id: string, state: State): void {
    const now = Date.now();
    const e = this.entry(id);
    clearTimeout(e.timer);
    e.timer = undefined;
    e.state = state;
    // The new burst carries a newer state than a retry would.
    this.dropRetry(e);
    if (e.firstChange === undefined) {
      e.firstChange = now;
      this.host.addPending(now + DEBOUNCE_MS);
    } else {
      this.host.setNextSyncAt(now + DEBOUNCE_MS);
    }
    const elapsed = now - e.firstChange;
    if (elapsed >= MAX_WAIT_MS) {
      this.release(id);
      return;
    }
    e.timer = setTimeout(() => this.release(id), Math.min(DEBOUNCE_MS, MAX_WAIT_MS - elapsed));
  }

  /** Sends every burst that still waits, at once. */
  flush(): void {
    for (const [id, e] of this.entries) {
      if (e.firstChange !== undefined) {
        this.release(id);
      } else if (e.retryTimer !== undefined && e.retryState) {
        const state = e.retryState;
        this.dropRetry(e);
        this.send(id, e, state);
      }
    }
  }

  /**
   * Sends what waits and resolves once every upload has settled; a failed one is then given up
   * rather than tried again (its user is signing out).
   */
  async drain(): Promise<void> {
    this.flush();
    while (this.uploads.size > 0) await Promise.allSettled([...this.uploads]);
    for (const e of this.entries.values()) this.dropRetry(e);
  }

  /** Forgets a waiting retry, and its place among the pending uploads. */
  private dropRetry(e: Entry): void {
    if (e.retryTimer === undefined) return;
    clearTimeout(e.retryTimer);
    e.retryTimer = undefined;
    e.retryState = undefined;
    this.host.removePending();
  }

  /** Stops every timer; what is still unsent is sent first. */
  dispose(): void {
    this.flush();
    for (const e of this.entries.values()) {
      clearTimeout(e.timer);
      clearTimeout(e.retryTimer);
    }
    clearTimeout(this.errorTimer);
  }

  /** The burst ends: its latest state goes, now or after the upload in flight. */
  private release(id: string): void {
    const e = this.entry(id);
    const state = e.state;
    clearTimeout(e.timer);
    e.timer = undefined;
    e.firstChange = undefined;
    e.state = undefined;
    this.host.removePending();
    if (!state) return;
    this.host.setStatus("syncing");
    if (e.inFlight) {
      e.queued = state;
      return;
    }
    this.send(id, e, state);
  }

  private send(id: string, e: Entry, state: State): void {
    e.inFlight = true;
    const upload = this.host.upload(id, state);
    this.uploads.add(upload);
    const settled = () => this.uploads.delete(upload);
    upload.then(settled, settled);
    upload.then(
      () => {
        e.inFlight = false;
        e.failures = 0;
        if (this.sendQueued(id, e)) return;
        if (this.host.pendingCount() === 0 && this.host.getStatus() === "syncing") {
          this.host.setStatus("synced");
        }
      },
      (err: unknown) => {
        e.inFlight = false;
        console.error(`Failed to sync state for script ${id}:`, err);
        this.host.setStatus("error");
        clearTimeout(this.errorTimer);
        this.errorTimer = setTimeout(() => {
          if (this.host.getStatus() === "error") this.host.setStatus("idle");
        }, SYNCED_FLASH_MS);
        if (this.sendQueued(id, e)) return;
        if (this.host.retryable && !this.host.retryable(err)) return;
        const delay = Math.min(RETRY_BASE_MS * 2 ** e.failures, RETRY_MAX_MS);
        e.failures += 1;
        e.retryState = state;
        // A state that waits for its retry is a change not yet saved.
        this.host.addPending(Date.now() + delay);
        e.retryTimer = setTimeout(() => {
          e.retryTimer = undefined;
          e.retryState = undefined;
          this.host.removePending();
          this.host.setStatus("syncing");
          this.send(id, e, state);
        }, delay);
      },
    );
  }

  /** Sends the state that came while the upload was in flight; false when there is none. */
  private sendQueued(id: string, e: Entry): boolean {
    const next = e.queued;
    if (!next) return false;
    e.queued = undefined;
    this.send(id, e, next);
    return true;
  }
}
