// Test files share their worker, its page and its module cache (no isolation: a fresh worker
// and page per file cost half the run). Each file must still start as if alone: from fresh
// modules of the application, an empty page and storage, and nothing left running by the
// file before it. This module runs first in every file's setup.
import { afterAll, vi } from "vitest";

type Timer = ReturnType<typeof setTimeout>;

interface WorkerState {
  timeouts: Set<Timer>;
  intervals: Set<Timer>;
}

const KEY = Symbol.for("quorvanel.test.sharedWorker");
const holder = globalThis as typeof globalThis & { [KEY]?: WorkerState };

function install(): WorkerState {
  const state: WorkerState = {
    timeouts: new Set(),
    intervals: new Set(),
  };
  // Libraries leave timers behind an unmount (the toasts' removal after their exit animation),
  // and hooks poll on intervals: those still pending when a file ends are cleared, or they
  // fire into the next file (or after the page is gone: "window is not defined").
  const realSetTimeout = globalThis.setTimeout;
  const realClearTimeout = globalThis.clearTimeout;
  const realSetInterval = globalThis.setInterval;
  const realClearInterval = globalThis.clearInterval;
  globalThis.setTimeout = ((handler: (...args: unknown[]) => void, delay?: number, ...args) => {
    const id = realSetTimeout(() => {
      state.timeouts.delete(id);
      handler(...args);
    }, delay);
    state.timeouts.add(id);
    return id;
  }) as typeof setTimeout;
  globalThis.clearTimeout = ((id?: Timer) => {
    if (id !== undefined) state.timeouts.delete(id);
    realClearTimeout(id);
  }) as typeof clearTimeout;
  globalThis.setInterval = ((handler: (...args: unknown[]) => void, delay?: number, ...args) => {
    const id = realSetInterval(handler, delay, ...args);
    state.intervals.add(id);
    return id;
  }) as typeof setInterval;
  globalThis.clearInterval = ((id?: Timer) => {
    if (id !== undefined) state.intervals.delete(id);
    realClearInterval(id);
  }) as typeof clearInterval;
  return state;
}

const state = (holder[KEY] ??= install());

// The modules the file imports (stores, the query cache, the bridge) are its own, not those
// of the file before it; the packages' modules stay loaded.
vi.resetModules();

afterAll(async () => {
  // Queries still fetching or refetching would answer into the next file.
  const { queryClient } = await import("@/api/queryClient");
  await queryClient.cancelQueries();
  queryClient.clear();
  queryClient.getMutationCache().clear();

  vi.useRealTimers();
  for (const id of state.timeouts) clearTimeout(id);
  for (const id of state.intervals) clearInterval(id);
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.restoreAllMocks();

  // The page as it was before any file ran.
  // The shell's object, the fake core and the test pages' handles.
  for (const key of Object.keys(window)) {
    if (/^(quorvanel|__quorvanel|__qv)/.test(key)) {
      delete (window as unknown as Record<string, unknown>)[key];
    }
  }
  const root = document.documentElement;
  // The language stays: the string table's package, loaded once per worker, keeps it too.
  for (const name of root.getAttributeNames()) if (name !== "lang") root.removeAttribute(name);
  document.head.replaceChildren();
  document.body.replaceChildren();
  for (const name of document.body.getAttributeNames()) document.body.removeAttribute(name);
  document.title = "";
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.location.hash = "";
});
