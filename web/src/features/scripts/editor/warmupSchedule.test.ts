import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { QueryClient } from "@tanstack/react-query";
import { useFakeBridge } from "@/bridge";

// The editor's modules stand in: the test sees when the warm-up would load them.
const warmEditor = vi.hoisted(() => vi.fn(() => Promise.resolve()));
vi.mock("./ScriptEditor", () => ({}));
vi.mock("./languageWorker", () => ({ startLanguageWorker: () => {} }));
vi.mock("./warmup", () => ({ warmEditor }));

type Schedule = typeof import("./warmupSchedule");
let queryClient: QueryClient;

/** A fresh schedule (its state is the page's) and the query cache it watches. */
async function schedule(): Promise<Schedule> {
  vi.resetModules();
  queryClient = (await import("@/api/queryClient")).queryClient;
  return import("./warmupSchedule");
}

/** Runs the clock and the promises it releases. */
async function advance(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  useFakeBridge();
  vi.stubGlobal("Worker", class {});
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "requestIdleCallback"],
  });
  warmEditor.mockClear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  queryClient.cancelQueries().catch(() => {});
  queryClient.clear();
});

describe("the editor's warm-up", () => {
  it("waits for the first page and a quiet spell after its reads", async () => {
    const { warmEditorWhenIdle, pageRendered, QUIET_MS } = await schedule();
    void warmEditorWhenIdle();
    await advance(QUIET_MS * 3);
    expect(warmEditor).not.toHaveBeenCalled();

    pageRendered();
    let answer = () => {};
    void queryClient
      .fetchQuery({
        queryKey: ["macros"],
        queryFn: () => new Promise<string[]>((resolve) => (answer = () => resolve([]))),
      })
      .catch(() => {});
    await advance(QUIET_MS * 3);
    expect(warmEditor).not.toHaveBeenCalled();

    answer();
    await advance(QUIET_MS - 100);
    expect(warmEditor).not.toHaveBeenCalled();
    await advance(4000);
    expect(warmEditor).toHaveBeenCalledTimes(1);
  });

  it("waits while the user scrolls or types", async () => {
    const { warmEditorWhenIdle, pageRendered, QUIET_MS } = await schedule();
    void warmEditorWhenIdle();
    pageRendered();
    for (const type of ["scroll", "wheel", "pointerdown", "keydown"]) {
      await advance(QUIET_MS - 100);
      document.dispatchEvent(new Event(type));
    }
    expect(warmEditor).not.toHaveBeenCalled();
    await advance(QUIET_MS + 4000);
    expect(warmEditor).toHaveBeenCalledTimes(1);
  });

  it("starts at once when a script page is likely, even while the page reads", async () => {
    const { warmEditorWhenIdle, scriptPageLikely } = await schedule();
    void queryClient
      .fetchQuery({ queryKey: ["slow"], queryFn: () => new Promise(() => {}) })
      .catch(() => {});
    void warmEditorWhenIdle();
    await advance(100);
    expect(warmEditor).not.toHaveBeenCalled();
    scriptPageLikely();
    await advance(4000);
    expect(warmEditor).toHaveBeenCalledTimes(1);
  });
});
