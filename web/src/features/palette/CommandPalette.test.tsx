import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { Toaster } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient, type MacroRecord, type ScriptRecord } from "@/api/client";
import { queryClient } from "@/api/queryClient";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { useAuthStore } from "@/features/auth/authStore";
import { useAppStore } from "@/stores/app";
import { useThemeStore } from "@/stores/theme";
import { CommandPalette } from "./CommandPalette";
import { RECENT_KEY } from "./recent";

let bridge: FakeBridge;

beforeAll(() => {
  // The list watches its size; jsdom lays nothing out.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
});

const MACROS: MacroRecord[] = [
  {
    id: "m1",
    name: "Greeting",
    description: "",
    content: [{}, {}] as MacroRecord["content"],
    profile_id: "p2",
  },
  { id: "m2", name: "", description: "", content: [] },
];
const SCRIPTS = [
  { id: "s1", name: "Autoclicker", body: "x", enabled: true, state: null },
  { id: "s2", name: "Notifier", body: "y", enabled: false, state: null },
] as ScriptRecord[];

beforeEach(() => {
  bridge = useFakeBridge();
  queryClient.clear();
  // The records are read from the cache; the service is never reached.
  queryClient.setDefaultOptions({ queries: { staleTime: Infinity, retry: false } });
  queryClient.setQueryData(["macros"], MACROS);
  queryClient.setQueryData(
    ["profiles"],
    [{ id: "p1", name: "Default", file_path: null, mappings: [] }],
  );
  queryClient.setQueryData(["scripts"], SCRIPTS);
  useThemeStore.setState({ theme: "system" });
});
afterEach(() => vi.useRealTimers());

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

function renderPalette(path = "/settings") {
  const router = createMemoryRouter(
    [
      {
        path: "*",
        element: (
          <>
            <CommandPalette />
            <Where />
          </>
        ),
      },
    ],
    { initialEntries: [path] },
  );
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
      {/* A toast's node is replaced when the list renders again (a second toast arrives), so
          a test finds a toast's text and takes that as the check: a later look at the node it
          found may see it detached. */}
      <Toaster />
    </QueryClientProvider>,
  );
  return router;
}

const ctrlK = (init: KeyboardEventInit = {}) =>
  act(() => {
    fireEvent.keyDown(document.body, { key: "k", ctrlKey: true, ...init });
  });

async function openPalette() {
  ctrlK();
  return screen.findByTestId("command-palette");
}

const headings = () => screen.queryAllByRole("group").map((g) => g.getAttribute("aria-label"));
const option = (name: string | RegExp) => screen.getByRole("option", { name });
const group = (dialog: HTMLElement, heading: string) =>
  within(dialog).getByRole("group", { name: heading });

describe("opening", () => {
  it("Ctrl+K opens and closes it; Meta+K opens it", async () => {
    renderPalette();
    await openPalette();
    ctrlK();
    await waitFor(() => expect(screen.queryByTestId("command-palette")).toBeNull());
    ctrlK({ ctrlKey: false, metaKey: true });
    expect(await screen.findByTestId("command-palette")).toBeInTheDocument();
  });

  it.each([
    ["Ctrl+Shift+K", { key: "K", ctrlKey: true, shiftKey: true }],
    ["K alone", { key: "k" }],
    ["Alt+K", { key: "k", altKey: true }],
  ])("%s does nothing", async (_name, init) => {
    renderPalette();
    const event = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(false);
    expect(screen.queryByTestId("command-palette")).toBeNull();
  });

  it("opens with the search cleared", async () => {
    renderPalette();
    await openPalette();
    await userEvent.type(screen.getByRole("combobox"), "zz");
    ctrlK();
    await waitFor(() => expect(screen.queryByTestId("command-palette")).toBeNull());
    await openPalette();
    expect(screen.getByRole("combobox")).toHaveValue("");
  });
});

describe("the entries", () => {
  it.each([
    ["/settings", ["Navigation", "Quick Actions", "Actions", "Macros", "Scripts"]],
    ["/macros/p1", ["Current Page", "Navigation", "Quick Actions", "Actions", "Macros", "Scripts"]],
  ])("at %s the groups are %j", async (path, expected) => {
    renderPalette(path);
    await openPalette();
    expect(headings()).toEqual(expected);
  });

  it("at /scripts the current page offers a new script and stopping all scripts", async () => {
    renderPalette("/scripts");
    const dialog = await openPalette();
    expect(
      within(group(dialog, "Current Page"))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["New Script", "Stop All Scripts"]);
    expect(option(/^Scripts/)).toHaveTextContent("Current");
    expect(option(/^Settings/)).toHaveTextContent("Ctrl+,");
  });

  it("lists the actions with the update check, and the records with their details", async () => {
    bridge.handle("get_running_script_ids", () => ["s2"]);
    renderPalette();
    await openPalette();
    expect(option(/^Check for Updates/)).toBeInTheDocument();
    expect(option(/^Switch Theme/)).toHaveTextContent("System → Light");
    expect(option(/^Greeting/)).toHaveTextContent("2 events");
    expect(option(/^Unnamed/)).toHaveTextContent("Empty");
    // Enabled is not running: only the core's list says what runs.
    await waitFor(() => expect(option(/^Notifier/)).toHaveTextContent("Running"));
    expect(option(/^Autoclicker/)).toHaveTextContent("Stopped");
  });

  it("marks the macro being edited", async () => {
    renderPalette("/macros/p2/edit/m1");
    await openPalette();
    expect(option(/^Greeting/)).toHaveAttribute("data-current", "true");
    expect(option(/^Unnamed/)).not.toHaveAttribute("data-current");
  });
});

describe("filtering", () => {
  it.each([
    ["stpmac", ["Stop All Macros"]],
    ["emergency", ["Stop All Scripts", "Stop All Macros"]],
    ["autoclick", ["Autoclicker"]],
  ])("%s finds %j", async (typed, expected) => {
    renderPalette();
    await openPalette();
    await userEvent.type(screen.getByRole("combobox"), typed);
    await waitFor(() =>
      expect(
        screen.getAllByRole("option").map((o) => o.firstChild?.nextSibling?.textContent),
      ).toEqual(expected),
    );
    expect(screen.queryByText("No results found.")).toBeNull();
  });

  it("says so when nothing matches, and hides the empty groups", async () => {
    renderPalette();
    await openPalette();
    await userEvent.type(screen.getByRole("combobox"), "qqqqxxxx");
    expect(await screen.findByText("No results found.")).toBeInTheDocument();
    expect(headings()).toEqual([]);
  });
});

describe("moving with the keys", () => {
  it("ignores the pointer for 100 ms after a key moved the selection", async () => {
    renderPalette();
    await openPalette();
    vi.useFakeTimers();
    const input = screen.getByRole("combobox");
    const selected = () => screen.getByRole("option", { selected: true }).textContent;
    fireEvent.keyDown(input, { key: "End" });
    const byKey = selected();
    const other = option(/^Macros/);
    fireEvent.pointerMove(other);
    expect(selected()).toBe(byKey);
    act(() => vi.advanceTimersByTime(100));
    fireEvent.pointerMove(other);
    expect(selected()).toBe(other.textContent);
  });
});

describe("selecting", () => {
  it("opens a macro under its profile and remembers it at the front", async () => {
    const router = renderPalette();
    window.localStorage.setItem(
      RECENT_KEY,
      JSON.stringify([
        { id: "s1", label: "Autoclicker", group: "script" },
        { id: "m1", label: "Greeting", group: "macro" },
      ]),
    );
    const first = await openPalette();
    await userEvent.click(
      within(group(first, "Macros")).getByRole("option", { name: /^Greeting/ }),
    );
    await waitFor(() => expect(screen.queryByTestId("command-palette")).toBeNull());
    expect(router.state.location.pathname).toBe("/macros/p2/edit/m1");
    expect(JSON.parse(window.localStorage.getItem(RECENT_KEY)!)).toEqual([
      { id: "m1", label: "Greeting", group: "macro" },
      { id: "s1", label: "Autoclicker", group: "script" },
    ]);

    const dialog = await openPalette();
    expect(headings()[0]).toBe("Recent");
    const recent = within(group(dialog, "Recent")).getAllByRole("option");
    expect(recent.map((o) => o.textContent)).toEqual(["GreetingMacro", "AutoclickerScript"]);
    await userEvent.click(recent[1]!);
    expect(screen.getByTestId("where")).toHaveTextContent("/scripts?select=s1");
  });

  it("switches the theme to the next of the cycle", async () => {
    useThemeStore.setState({ theme: "light" });
    renderPalette();
    await openPalette();
    await userEvent.click(option(/^Switch Theme/));
    expect(useThemeStore.getState().theme).toBe("dark");
    await screen.findByText("Theme set to Dark");
  });

  it.each([
    ["Stop All Macros", "stop_all_macros", null, "All macros stopped"],
    ["Stop All Macros", "stop_all_macros", "refused", "Failed to stop macros"],
    ["Stop All Macros", "stop_all_macros", new Error("core gone"), "core gone"],
    ["Stop All Scripts", "stop_all_scripts", null, "All scripts stopped"],
    ["Stop All Scripts", "stop_all_scripts", "refused", "Failed to stop scripts"],
  ] as const)("%s with %s as failure says %s", async (name, command, failure, toast) => {
    if (failure !== null) bridge.handle(command, () => Promise.reject(failure));
    renderPalette();
    await openPalette();
    await userEvent.click(option(new RegExp(`^${name}`)));
    await screen.findByText(toast);
    expect(bridge.commands()).toContain(command);
  });

  it("opens the service's documentation in the browser", async () => {
    useAppStore.setState({ serverId: "production" });
    renderPalette();
    await openPalette();
    await userEvent.click(option(/^Open Documentation/));
    expect(bridge.calls.at(-1)).toEqual({
      command: "plugin:shell|open",
      args: { path: "https://cloud.quorvanel.app/docs/" },
    });
    useAppStore.setState({ serverId: "dev" });
  });

  it("has no documentation entry for the local service, which has no such pages", async () => {
    useAppStore.setState({ serverId: "dev" });
    renderPalette();
    await openPalette();
    await screen.findByRole("option", { name: /^Check for Updates/ });
    expect(screen.queryByRole("option", { name: /^Open Documentation/ })).toBeNull();
  });

  it("logs out: the core stops, the account's cached data goes, the page is the sign-in", async () => {
    useAuthStore.getState().setUser({ id: "u", email: "a@b.c", created_at: "" });
    apiClient.setToken("t");
    const router = renderPalette();
    await openPalette();
    await userEvent.click(option(/^Log Out/));
    await waitFor(() => expect(router.state.location.pathname).toBe("/login"));
    expect(bridge.commands()).toEqual(
      expect.arrayContaining(["clear_auth_token", "stop_all_scripts", "stop_all_macros"]),
    );
    expect(queryClient.getQueryData(["macros"])).toBeUndefined();
    expect(useAuthStore.getState().user).toBeNull();
  });
});

describe("Force Sync", () => {
  it("with the service stopped says Sync failed once, and the status shows it for 2500 ms", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(globalThis, "fetch").mockRejectedValue(new TypeError("Failed to fetch"));
    renderPalette();
    await openPalette();
    await userEvent.click(option(/^Force Sync/));
    await screen.findByText("Sync failed");
    expect(screen.queryByText("Syncing to desktop engine...")).toBeNull();
    expect(screen.queryByText("Sync complete")).toBeNull();
    expect(useAppStore.getState().syncStatus).toBe("error");
    await waitFor(() => expect(useAppStore.getState().syncStatus).toBe("idle"), {
      timeout: 5000,
    });
    expect(bridge.commands()).not.toContain("update_macros");
  });

  it("says Sync complete when both pushes reached the core", async () => {
    vi.spyOn(apiClient, "getMacros").mockResolvedValue(MACROS);
    vi.spyOn(apiClient, "getProfiles").mockResolvedValue([
      { id: "p1", name: "Default", file_path: null, mappings: [] },
    ]);
    renderPalette();
    await openPalette();
    await userEvent.click(option(/^Force Sync/));
    await screen.findByText("Sync complete");
    expect(bridge.commands()).toEqual(
      expect.arrayContaining(["update_macros", "update_profiles", "set_default_profile"]),
    );
  });

  it("says Sync failed when only one of the pushes fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(apiClient, "getMacros").mockResolvedValue(MACROS);
    vi.spyOn(apiClient, "getProfiles").mockResolvedValue([
      { id: "p1", name: "Default", file_path: null, mappings: [] },
    ]);
    bridge.handle("update_profiles", () => Promise.reject("refused"));
    renderPalette();
    await openPalette();
    await userEvent.click(option(/^Force Sync/));
    await screen.findByText("Sync failed");
  });
});
