import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "@/stores/app";
import { StateSync, type StateSyncHost } from "./stateSync";

type Sent = { id: string; state: Record<string, unknown>; at: number };

/** A host like the application's store, with uploads the test settles by hand. */
function makeHost() {
  const sent: Sent[] = [];
  const settle: ((ok: boolean) => void)[] = [];
  const h = {
    status: "idle" as SyncStatus,
    pending: 0,
    nextSyncAt: null as number | null,
    sent,
    /** Settles the oldest unsettled upload. */
    finish: async (ok: boolean) => {
      settle.shift()!(ok);
      await Promise.resolve();
      await Promise.resolve();
    },
    inFlight: () => settle.length,
    host: {} as StateSyncHost,
  };
  h.host = {
    upload: (id, state) =>
      new Promise((resolve, reject) => {
        sent.push({ id, state, at: Date.now() });
        settle.push((ok) => (ok ? resolve(null) : reject(new Error("offline"))));
      }),
    getStatus: () => h.status,
    setStatus: (s) => (h.status = s),
    pendingCount: () => h.pending,
    addPending: (due) => {
      h.pending += 1;
      h.nextSyncAt = due;
    },
    removePending: () => {
      h.pending = Math.max(0, h.pending - 1);
      if (h.pending === 0) h.nextSyncAt = null;
    },
    setNextSyncAt: (at) => (h.nextSyncAt = at),
  };
  return h;
}

const T0 = 1_000_000;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  errors.mockRestore();
});

describe("timing of uploads", () => {
  it.each([
    // [name, change times (ms after start), expected upload times, the states they carry]
    ["one change goes 2000 ms later", [0], [2000], [0]],
    ["a change 1500 ms in restarts the wait", [0, 1500], [3500], [1]],
    [
      "changes every 1000 ms wait at most 6000 ms, then a new burst starts",
      [0, 1000, 2000, 3000, 4000, 5000, 6000, 7000],
      [6000, 9000],
      [5, 7],
    ],
    ["two quiet bursts go one by one", [0, 5000], [2000, 7000], [0, 1]],
  ])("%s", async (_name, changes, uploads, states) => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    let last = 0;
    for (const [n, at] of changes.entries()) {
      await vi.advanceTimersByTimeAsync(at - last);
      last = at;
      sync.changed("a", { n });
      // keep every upload settled so none waits behind another
      while (h.inFlight() > 0) await h.finish(true);
    }
    await vi.advanceTimersByTimeAsync(10_000);
    while (h.inFlight() > 0) await h.finish(true);
    expect(h.sent.map((s) => s.at - T0)).toEqual(uploads);
    expect(h.sent.map((s) => s.state.n)).toEqual(states);
  });

  it("a change that comes 6000 ms after the first unsent one goes at once", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    // the timer of the first change runs late: the clock moves without it firing
    vi.setSystemTime(T0 + 6500);
    sync.changed("a", { n: 1 });
    expect(h.sent).toEqual([{ id: "a", state: { n: 1 }, at: T0 + 6500 }]);
  });

  it("two scripts count 2; one done while the other waits leaves syncing", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(1000);
    sync.changed("b", { n: 0 });
    expect(h.pending).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.pending).toBe(1);
    await h.finish(true);
    expect(h.status).toBe("syncing");
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.pending).toBe(0);
    expect(h.nextSyncAt).toBeNull();
    await h.finish(true);
    expect(h.status).toBe("synced");
  });
});

describe("one upload in flight per script", () => {
  it("a burst that ends while its upload runs waits for it and sends only the latest", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.inFlight()).toBe(1);
    sync.changed("a", { n: 1 });
    await vi.advanceTimersByTimeAsync(2000);
    sync.changed("a", { n: 2 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.inFlight()).toBe(1);
    await h.finish(true);
    expect(h.sent.map((s) => s.state.n)).toEqual([0, 2]);
    await h.finish(true);
    expect(h.status).toBe("synced");
  });

  it("another script's upload does not wait", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    sync.changed("b", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.inFlight()).toBe(2);
  });
});

describe("failed uploads", () => {
  it("are tried again after a growing pause, showing error meanwhile", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    await h.finish(false);
    expect(h.status).toBe("error");
    expect(errors).toHaveBeenCalledWith("Failed to sync state for script a:", expect.any(Error));
    await vi.advanceTimersByTimeAsync(999);
    expect(h.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent).toHaveLength(2);
    await h.finish(false);
    await vi.advanceTimersByTimeAsync(1999);
    expect(h.sent).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent.map((s) => s.state.n)).toEqual([0, 0, 0]);
    await h.finish(true);
    expect(h.status).toBe("synced");
  });

  it("a state waiting for its retry counts as pending until it goes", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.pending).toBe(0);
    await h.finish(false);
    expect([h.pending, h.nextSyncAt]).toEqual([1, Date.now() + 1000]);
    // Once "error" has faded, the mark shows the wait, not "No pending changes".
    await vi.advanceTimersByTimeAsync(999);
    expect(h.pending).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect([h.pending, h.status]).toEqual([0, "syncing"]);
    await h.finish(true);
    expect(h.status).toBe("synced");
  });

  it("a newer state replaces the retry of an older one", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    await h.finish(false);
    sync.changed("a", { n: 1 });
    // The burst takes the retry's place among the pending uploads.
    expect(h.pending).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    await h.finish(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.sent.map((s) => s.state.n)).toEqual([0, 1]);
    expect(h.pending).toBe(0);
  });

  it("a refusal that will not change is not tried again", async () => {
    const h = makeHost();
    const sync = new StateSync({ ...h.host, retryable: () => false });
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    await h.finish(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.sent).toHaveLength(1);
    expect(h.status).toBe("idle");
  });

  it("error falls back to idle 2500 ms later unless something else came first", async () => {
    const h = makeHost();
    const sync = new StateSync({ ...h.host, retryable: () => false });
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    await h.finish(false);
    await vi.advanceTimersByTimeAsync(2499);
    expect(h.status).toBe("error");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.status).toBe("idle");
  });
});

describe("flush", () => {
  it("sends every waiting burst and waiting retry at once", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    await vi.advanceTimersByTimeAsync(2000);
    await h.finish(false);
    sync.changed("b", { n: 5 });
    sync.flush();
    expect(h.sent.slice(1).map((s) => [s.id, s.state.n])).toEqual(
      expect.arrayContaining([
        ["a", 0],
        ["b", 5],
      ]),
    );
    expect(h.sent).toHaveLength(3);
    expect(h.pending).toBe(0);
  });

  it("drain sends what waits, resolves once it arrived and gives up what failed", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    let drained = false;
    const done = sync.drain().then(() => (drained = true));
    expect(h.sent.map((s) => s.state.n)).toEqual([0]);
    await Promise.resolve();
    expect(drained).toBe(false);
    await h.finish(false);
    await done;
    expect([h.pending, vi.getTimerCount() <= 1]).toEqual([0, true]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.sent).toHaveLength(1);
  });

  it("dispose sends what waits and leaves no timer behind", async () => {
    const h = makeHost();
    const sync = new StateSync(h.host);
    sync.changed("a", { n: 0 });
    sync.dispose();
    expect(h.sent).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
