import { act, render } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptsService, setScriptsService, type ScriptsService } from "@/api/scripts";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { apiClient } from "@/api/client";
import { signOut } from "@/features/auth/signOut";
import { useAppStore } from "@/stores/app";
import { ScriptStateSync } from "./ScriptStateSync";

const realService = scriptsService;
let fake: FakeBridge;
let updateScript: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  fake = useFakeBridge();
  useAppStore.setState(useAppStore.getInitialState());
  updateScript = vi.fn(async () => ({}));
  setScriptsService({ ...realService, updateScript } as ScriptsService);
});
afterEach(() => vi.useRealTimers());
afterAll(() => setScriptsService(realService));

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", {
    configurable: true,
    get: () => (hidden ? "hidden" : "visible"),
  });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("the mounted state sync", () => {
  it("uploads the event's state with the PATCH and counts it meanwhile", async () => {
    render(<ScriptStateSync />);
    expect(fake.listenerCount("script-state-changed")).toBe(1);
    act(() => fake.emit("script-state-changed", ["a", { volume: 3 }]));
    expect(useAppStore.getState().pendingSyncCount).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(updateScript).toHaveBeenCalledWith({ id: "a", state: { volume: 3 } });
    expect(useAppStore.getState().syncStatus).toBe("synced");
  });

  it("sends what waits when the window hides, and when it goes", async () => {
    const view = render(<ScriptStateSync />);
    act(() => fake.emit("script-state-changed", ["a", { n: 1 }]));
    act(() => setHidden(true));
    expect(updateScript).toHaveBeenCalledWith({ id: "a", state: { n: 1 } });
    setHidden(false);
    act(() => fake.emit("script-state-changed", ["b", { n: 2 }]));
    view.unmount();
    await act(async () => {});
    expect(updateScript).toHaveBeenCalledWith({ id: "b", state: { n: 2 } });
    expect(fake.listenerCount("script-state-changed")).toBe(0);
    expect(useAppStore.getState().pendingSyncCount).toBe(0);
  });

  it("sends a change made just before sign-out while the token is still there", async () => {
    render(<ScriptStateSync />);
    const tokenAtUpload: boolean[] = [];
    updateScript.mockImplementation(async () => tokenAtUpload.push(apiClient.hasToken));
    const fetched = vi
      .spyOn(globalThis, "fetch")
      .mockResolvedValue(new Response(null, { status: 204 }));
    apiClient.setToken("t");
    act(() => fake.emit("script-state-changed", ["a", { n: 1 }]));
    await act(() => vi.advanceTimersByTimeAsync(500));

    await act(() => signOut(() => {}));

    expect(updateScript).toHaveBeenCalledWith({ id: "a", state: { n: 1 } });
    expect(tokenAtUpload).toEqual([true]);
    expect(apiClient.hasToken).toBe(false);
    expect(useAppStore.getState().pendingSyncCount).toBe(0);
    fetched.mockRestore();
  });
});
