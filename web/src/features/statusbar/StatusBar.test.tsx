import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { TooltipProvider } from "@/components/ui/tooltip";
import { profileKeys, type ProfileRecord } from "@/api/profiles";
import { useAppStore } from "@/stores/app";
import pkg from "../../../package.json";
import { stopAllMacros } from "@/features/palette/actions";
import { ERROR_FLASH_MS } from "./coreActivity";
import { StatusBar } from "./StatusBar";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = useFakeBridge();
  useAppStore.setState({
    serverId: "dev",
    syncStatus: "idle",
    pendingSyncCount: 0,
    nextSyncAt: null,
  });
});
afterEach(() => vi.useRealTimers());

/** Lets the answers of the fake core arrive. */
const settle = () => act(async () => {});

/** The profiles as the service listed them; the bar names the active one as the page does. */
async function renderBar(profiles: ProfileRecord[] = []) {
  const client = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity } } });
  client.setQueryData(profileKeys.all, profiles);
  const view = render(
    <StrictMode>
      <QueryClientProvider client={client}>
        <TooltipProvider>
          <StatusBar />
        </TooltipProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
  await settle();
  return view;
}

const label = (testId: string) => screen.getByTestId(testId).getAttribute("aria-label");

describe("running macros and scripts", () => {
  it.each([
    [[], "0 macros", "No macros running", "0 scripts", "No scripts running"],
    [["a"], "1 macro", "1 macro running", "1 script", "1 script running"],
    [["a", "b"], "2 macros", "2 macros running", "2 scripts", "2 scripts running"],
  ])("with %j running", async (ids, macros, macroTip, scripts, scriptTip) => {
    await renderBar();
    bridge.handle("get_running_macro_ids", () => ids);
    act(() => {
      bridge.emit("macro-state-changed", { id: "a", running: true });
      bridge.emit("running-scripts-changed", ids);
    });
    await settle();
    expect(screen.getByTestId("status-macros")).toHaveTextContent(macros);
    expect(label("status-macros")).toBe(macroTip);
    expect(screen.getByTestId("status-scripts")).toHaveTextContent(scripts);
    expect(label("status-scripts")).toBe(scriptTip);
  });

  it("starts from what the core runs at mount", async () => {
    bridge.handle("get_running_macro_ids", () => ["m1", "m2", "m3"]);
    bridge.handle("get_running_script_ids", () => ["s1"]);
    await renderBar();
    expect(screen.getByTestId("status-macros")).toHaveTextContent("3 macros");
    expect(screen.getByTestId("status-scripts")).toHaveTextContent("1 script");
  });

  it("settles on the answer to the latest question when answers cross", async () => {
    await renderBar();
    const answers: ((ids: string[]) => void)[] = [];
    bridge.handle("get_running_macro_ids", () => new Promise((r) => answers.push(r)));
    act(() => {
      bridge.emit("macro-state-changed", { id: "a", running: true });
      bridge.emit("macro-state-changed", { id: "a", running: false });
    });
    // The later question is answered first; the older answer arrives after it.
    await act(async () => answers[1]!([]));
    await act(async () => answers[0]!(["a"]));
    expect(screen.getByTestId("status-macros")).toHaveTextContent("0 macros");
  });

  it("keeps an event that overtook the mount's question", async () => {
    let answer: (ids: string[]) => void = () => {};
    bridge.handle("get_running_script_ids", () => new Promise((r) => (answer = r)));
    await renderBar();
    act(() => bridge.emit("running-scripts-changed", ["s1", "s2"]));
    await act(async () => answer([]));
    expect(screen.getByTestId("status-scripts")).toHaveTextContent("2 scripts");
  });

  it("counts a stop of all macros at once, though the plays report their end later", async () => {
    const running = new Set(["m1", "m2"]);
    bridge.handle("get_running_macro_ids", () => [...running]);
    bridge.handle("stop_all_macros", () => {
      running.clear();
      return null;
    });
    await renderBar();
    expect(screen.getByTestId("status-macros")).toHaveTextContent("2 macros");
    await act(() => stopAllMacros());
    expect(screen.getByTestId("status-macros")).toHaveTextContent("0 macros");
  });

  it("keeps the previous count when the core cannot answer", async () => {
    bridge.handle("get_running_macro_ids", () => ["a"]);
    await renderBar();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handle("get_running_macro_ids", () => Promise.reject("busy"));
    act(() => bridge.emit("macro-state-changed", { id: "a", running: false }));
    await settle();
    expect(screen.getByTestId("status-macros")).toHaveTextContent("1 macro");
    expect(error).toHaveBeenCalled();
  });
});

describe("the active application", () => {
  it("shows the core's active profile and follows its changes", async () => {
    bridge.handle("get_active_profile", () => ({ id: "p", name: "Notepad", mappings: [] }));
    await renderBar();
    expect(screen.getByTestId("status-active-profile")).toHaveTextContent("Notepad");
    act(() => bridge.emit("active-profile-changed", { id: "q", name: "Editor" }));
    expect(screen.getByTestId("status-active-profile")).toHaveTextContent("Editor");
    act(() => bridge.emit("active-profile-changed", null));
    expect(screen.getByTestId("status-active-profile")).toHaveTextContent("None");
  });

  it.each([
    ["the global profile by the sidebar's word", { id: "g", name: "Default" }, "Global"],
    ["an application profile by its name", { id: "n", name: "My notes" }, "My notes"],
    ["a profile the list lacks by the core's name", { id: "x", name: "Other" }, "Other"],
  ])("names %s", async (_what, payload, shown) => {
    await renderBar([
      { id: "g", name: "Default", file_path: null, mappings: [] },
      { id: "n", name: "My notes", file_path: "C:\\notepad.exe", mappings: [] },
    ] as ProfileRecord[]);
    act(() => bridge.emit("active-profile-changed", payload));
    expect(screen.getByTestId("status-active-profile")).toHaveTextContent(shown);
  });
});

describe("the script error", () => {
  it("stays until 4 s after the second of two errors 3 s apart", async () => {
    vi.useFakeTimers();
    await renderBar();
    expect(screen.queryByTestId("status-script-error")).toBeNull();
    act(() => bridge.emit("script-error", ["s1", "first failure"]));
    expect(label("status-script-error")).toBe("first failure");
    act(() => vi.advanceTimersByTime(3000));
    act(() => bridge.emit("script-error", ["s2", "second failure"]));
    expect(screen.getByTestId("status-script-error")).toHaveTextContent("Script error");
    expect(label("status-script-error")).toBe("second failure");
    act(() => vi.advanceTimersByTime(ERROR_FLASH_MS - 1));
    expect(screen.queryByTestId("status-script-error")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("status-script-error")).toBeNull();
  });
});

describe("the sync mark", () => {
  const NOW = Date.UTC(2026, 0, 1, 12);
  it.each([
    ["idle", { syncStatus: "idle" }, "idle", "No pending changes", undefined],
    ["syncing", { syncStatus: "syncing" }, "syncing", "Syncing...", undefined],
    ["synced", { syncStatus: "synced" }, "synced", "All changes saved", undefined],
    [
      "an upload due in 1,500 ms",
      { syncStatus: "synced", pendingSyncCount: 1, nextSyncAt: NOW + 1500 },
      "pending",
      "Saving in 2s",
      "25",
    ],
    [
      "an upload at its due time",
      { syncStatus: "idle", pendingSyncCount: 2, nextSyncAt: NOW },
      "pending",
      "Saving...",
      "100",
    ],
    [
      "an upload due later than the countdown",
      { syncStatus: "idle", pendingSyncCount: 1, nextSyncAt: NOW + 5000 },
      "pending",
      "Saving in 5s",
      "0",
    ],
    [
      "a failure, before pending uploads",
      { syncStatus: "error", pendingSyncCount: 1, nextSyncAt: NOW + 1500 },
      "error",
      "Sync failed",
      undefined,
    ],
  ] as const)("%s", async (_name, state, kind, text, fill) => {
    vi.useFakeTimers({ now: NOW });
    useAppStore.setState(state);
    await renderBar();
    const mark = screen.getByTestId("status-sync");
    expect(mark.getAttribute("aria-label")).toBe(text);
    expect(mark.querySelector("[data-mark]")?.getAttribute("data-mark")).toBe(kind);
    expect(mark.querySelector("[data-fill]")?.getAttribute("data-fill")).toBe(fill);
  });

  it("counts down while the upload waits", async () => {
    vi.useFakeTimers({ now: NOW });
    useAppStore.setState({ pendingSyncCount: 1, nextSyncAt: NOW + 2000 });
    await renderBar();
    expect(label("status-sync")).toBe("Saving in 2s");
    act(() => vi.advanceTimersByTime(1040));
    expect(label("status-sync")).toBe("Saving in 1s");
    act(() => vi.advanceTimersByTime(1000));
    expect(label("status-sync")).toBe("Saving...");
  });
});

describe("the environment and the build", () => {
  it.each([
    ["dev", "Dev"],
    ["staging", "Staging"],
    ["production", "Production"],
    ["elsewhere", "Production"],
  ])("server %s reads %s", async (serverId, text) => {
    useAppStore.setState({ serverId: serverId as "dev" });
    await renderBar();
    expect(screen.getByTestId("status-environment")).toHaveTextContent(text);
  });

  it("shows the package version and a revision", async () => {
    await renderBar();
    expect(screen.getByTestId("status-version").textContent).toMatch(
      new RegExp(`^${pkg.version.replace(/\./g, "\\.")} · \\S+$`),
    );
  });
});

describe("listening", () => {
  const EVENTS = [
    "active-profile-changed",
    "macro-state-changed",
    "running-scripts-changed",
    "script-error",
  ];

  it("holds one listener per event under double mounting, none after unmount", async () => {
    const view = await renderBar();
    expect(EVENTS.map((e) => bridge.listenerCount(e))).toEqual([1, 1, 1, 1]);
    view.unmount();
    await settle();
    expect(EVENTS.map((e) => bridge.listenerCount(e))).toEqual([0, 0, 0, 0]);
  });
});
