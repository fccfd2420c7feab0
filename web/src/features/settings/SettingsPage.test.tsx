import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient, type UserRecord } from "@/api/client";
import { queryClient } from "@/api/queryClient";
import { useFakeBridge, type HidDeviceInfo } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { useAuthStore } from "@/features/auth/authStore";
import { renderRoute } from "@/test/renderRoute";
import { useAppStore } from "@/stores/app";
import { DEFAULT_EDITOR_PREFS, EDITOR_PREFS_KEY, useEditorPrefsStore } from "@/stores/editorPrefs";
import { IGNORED_HID_KEY } from "./hid";

let fake: FakeBridge;

beforeEach(() => {
  fake = useFakeBridge();
  useEditorPrefsStore.setState(DEFAULT_EDITOR_PREFS);
});

afterEach(() => {
  act(() => toast.dismiss());
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function openSettings() {
  const view = renderRoute("/settings");
  await screen.findByRole("heading", { name: "HID Devices" });
  return view;
}

const sent = (command: string) =>
  fake.calls.filter((c) => c.command === command).map((c) => c.args);

describe("behaviour switches", () => {
  const rows = [
    ["Minimize to system tray on close", "close_to_tray"],
    ["Stop running macros when switching windows", "stop_macros_on_focus_change"],
    ["Suspend all activity on Ctrl+Alt+Delete", "panic_stop_on_desktop_switch"],
  ] as const;

  it.each(rows)("%s shows get_%s and stores a change with set", async (label, name) => {
    fake.handle(`get_${name}`, () => false);
    await openSettings();
    const sw = screen.getByRole("switch", { name: label });
    await waitFor(() => expect(sw).toHaveAttribute("aria-checked", "false"));
    fireEvent.click(sw);
    expect(sw).toHaveAttribute("aria-checked", "true");
    await waitFor(() => expect(sent(`set_${name}`)).toEqual([{ enabled: true }]));
  });

  it.each(rows)("%s turns back with a toast when set_%s fails", async (label, name) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle(`set_${name}`, () => Promise.reject("registry is read-only"));
    await openSettings();
    const sw = screen.getByRole("switch", { name: label });
    await waitFor(() => expect(sent(`get_${name}`)).toHaveLength(1));
    fireEvent.click(sw);
    await screen.findByText(`Could not save “${label}”: registry is read-only`);
    expect(sw).toHaveAttribute("aria-checked", "true");
    expect(errors).toHaveBeenCalled();
  });

  it("keeps a change made before the core's first answer", async () => {
    let answer: (v: boolean) => void = () => {};
    fake.handle("get_close_to_tray", () => new Promise<boolean>((r) => (answer = r)));
    await openSettings();
    const sw = screen.getByRole("switch", { name: "Minimize to system tray on close" });
    fireEvent.click(sw);
    await act(async () => answer(true));
    expect(sw).toHaveAttribute("aria-checked", "false");
    expect(sent("set_close_to_tray")).toEqual([{ enabled: false }]);
  });

  it("with no tray on the desktop, shows close-to-tray off, fixed, and says why", async () => {
    fake.handle("get_tray_available", () => false);
    await openSettings();
    const sw = screen.getByRole("switch", { name: "Minimize to system tray on close" });
    await waitFor(() => expect(sw).toBeDisabled());
    expect(sw).toHaveAttribute("aria-checked", "false");
    expect(sw).toHaveAccessibleDescription(
      "This desktop shows no tray icons, so closing the window quits Quorvanel.",
    );
    // The choice stored for a desktop with a tray is left as it was.
    expect(sent("set_close_to_tray")).toEqual([]);
  });

  it("with a tray, close-to-tray is an ordinary switch", async () => {
    await openSettings();
    await waitFor(() => expect(sent("get_tray_available")).toHaveLength(1));
    const sw = screen.getByRole("switch", { name: "Minimize to system tray on close" });
    expect(sw).toBeEnabled();
    expect(sw).toHaveAttribute("aria-checked", "true");
    expect(screen.queryByText(/shows no tray icons/)).toBeNull();
  });

  it("stays on when the core cannot answer", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle("get_close_to_tray", () => Promise.reject("no registry"));
    await openSettings();
    await waitFor(() => expect(sent("get_close_to_tray")).toHaveLength(1));
    expect(
      screen.getByRole("switch", { name: "Minimize to system tray on close" }),
    ).toHaveAttribute("aria-checked", "true");
  });
});

const device = (path: string, vendor_id: number, product_id: number, product_name: string) =>
  ({ path, product_name, usage_page: 0xff00, usage: 1, vendor_id, product_id }) as HidDeviceInfo;

describe("HID devices", () => {
  const pad = [
    device("pad-if0", 0x1234, 0x00ab, "Stream Pad"),
    device("knob", 0x0f0d, 0x0092, "Knob"),
    device("pad-if1", 0x1234, 0x00ab, "Stream Pad"),
  ];

  it("groups interfaces, and a toggle stores the key and pushes every path", async () => {
    fake.handle("get_hid_devices", () => pad);
    await openSettings();
    const row = (await screen.findByText("Stream Pad")).closest("li")!;
    expect(row).toHaveTextContent("1234:00AB · 2 interfaces");
    expect(screen.getByText("Knob").closest("li")).toHaveTextContent("0F0D:0092 · 1 interface");
    await waitFor(() => expect(sent("set_ignored_hid_devices")).toEqual([{ ignored: [] }]));

    fireEvent.click(within(row).getByRole("switch"));
    expect(within(row).getByRole("switch")).toHaveAttribute("aria-checked", "false");
    expect(JSON.parse(window.localStorage.getItem(IGNORED_HID_KEY)!)).toEqual(["1234:00ab"]);
    await waitFor(() =>
      expect(sent("set_ignored_hid_devices").at(-1)).toEqual({ ignored: ["pad-if0", "pad-if1"] }),
    );

    fireEvent.click(within(row).getByRole("switch"));
    expect(JSON.parse(window.localStorage.getItem(IGNORED_HID_KEY)!)).toEqual([]);
    await waitFor(() => expect(sent("set_ignored_hid_devices").at(-1)).toEqual({ ignored: [] }));
  });

  it("keeps an entry for an absent device and pushes no path for it", async () => {
    window.localStorage.setItem(IGNORED_HID_KEY, JSON.stringify(["dead:beef", "0f0d:0092"]));
    fake.handle("get_hid_devices", () => pad);
    await openSettings();
    await waitFor(() => expect(sent("set_ignored_hid_devices")).toEqual([{ ignored: ["knob"] }]));
    expect(screen.getByRole("switch", { name: "Knob" })).toHaveAttribute("aria-checked", "false");
    fireEvent.click(within(screen.getByText("Stream Pad").closest("li")!).getByRole("switch"));
    expect(JSON.parse(window.localStorage.getItem(IGNORED_HID_KEY)!)).toEqual([
      "dead:beef",
      "0f0d:0092",
      "1234:00ab",
    ]);
  });

  it.each([
    ["answers no device", () => [], "No vendor-defined HID devices found."],
    [
      "fails",
      () => Promise.reject("raw input unavailable"),
      "The HID devices could not be read: raw input unavailable",
    ],
    ["fails without a reason", () => Promise.reject(null), "The HID devices could not be read."],
  ])("says so when the query %s", async (_name, answer, text) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle("get_hid_devices", answer as () => HidDeviceInfo[]);
    await openSettings();
    await screen.findByText(text);
    expect(sent("set_ignored_hid_devices").length).toBeLessThanOrEqual(1);
  });
});

describe("account block", () => {
  const user = (extra: Partial<UserRecord>): UserRecord => ({
    id: "u1",
    email: "abigail@example.test",
    created_at: "2024-03-15T12:00:00Z",
    ...extra,
  });

  it.each([
    ["no name", {}, "AB", "—"],
    ["a three-word name", { name: "mary ann evans" }, "MA", "mary ann evans"],
  ])("a user with %s", async (_name, extra, initials, shownName) => {
    await openSettings();
    act(() => useAuthStore.getState().setUser(user(extra)));
    expect(screen.getByTestId("avatar-initials")).toHaveTextContent(initials);
    expect(screen.getByTestId("account-name")).toHaveTextContent(shownName);
    expect(screen.getByText("Member since March 15, 2024")).toBeInTheDocument();
  });

  it("leaves out the member line without a creation date", async () => {
    await openSettings();
    act(() => useAuthStore.getState().setUser(user({ created_at: "" })));
    expect(screen.queryByText(/Member since/)).toBeNull();
  });

  it.each([
    ["production", "https://cloud.quorvanel.app/user", "https://cloud.quorvanel.app/docs/"],
    [
      "staging",
      "https://cloud-staging.quorvanel.app/user",
      "https://cloud-staging.quorvanel.app/docs/",
    ],
  ] as const)(
    "on %s opens that service's own account and documentation pages",
    async (id, account, docs) => {
      await openSettings();
      act(() => useAppStore.setState({ serverId: id }));
      fireEvent.click(await screen.findByRole("button", { name: "Manage account" }));
      fireEvent.click(screen.getByRole("button", { name: "Documentation" }));
      expect(sent("plugin:shell|open")).toEqual([{ path: account }, { path: docs }]);
    },
  );

  it("for the local service, which has no such pages, shows neither link", async () => {
    await openSettings();
    act(() => useAuthStore.getState().setUser(user({})));
    await screen.findByTestId("account-name");
    expect(screen.queryByRole("button", { name: "Manage account" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Documentation" })).toBeNull();
  });

  it("says so when the portal cannot be opened", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handle("plugin:shell|open", () => Promise.reject("no browser"));
    await openSettings();
    act(() => useAppStore.setState({ serverId: "production" }));
    await screen.findByRole("button", { name: "Manage account" });
    fireEvent.click(screen.getByRole("button", { name: "Manage account" }));
    await screen.findByText("Could not open browser");
    expect(sent("plugin:shell|open")).toEqual([{ path: "https://cloud.quorvanel.app/user" }]);
  });

  it("fetches /me again on focus or visibility, once within 800 ms", async () => {
    await openSettings();
    await screen.findByTestId("account-name");
    const getMe = vi.spyOn(apiClient, "getMe").mockResolvedValue(user({ name: "Fresh Name" }));
    getMe.mockClear(); // the guard's own fetch at sign-in
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(10_000);
    fireEvent.focus(window);
    vi.setSystemTime(10_799);
    fireEvent(document, new Event("visibilitychange"));
    fireEvent.focus(window);
    expect(getMe).toHaveBeenCalledTimes(1);
    await screen.findByText("Fresh Name");
    vi.setSystemTime(10_800);
    fireEvent.focus(window);
    expect(getMe).toHaveBeenCalledTimes(2);
  });
});

describe("editor card", () => {
  const stored = () => JSON.parse(window.localStorage.getItem(EDITOR_PREFS_KEY)!) as object;

  it("stores each switch at once, word wrap as on or off", async () => {
    await openSettings();
    fireEvent.click(screen.getByRole("switch", { name: "Minimap" }));
    fireEvent.click(screen.getByRole("switch", { name: "Word Wrap" }));
    expect(stored()).toMatchObject({ minimap: true, wordWrap: "off" });
    expect(screen.getByRole("switch", { name: "Word Wrap" })).toHaveAttribute(
      "aria-checked",
      "false",
    );
  });

  it.each([
    ["30", 24],
    ["4", 10],
    ["", 14],
    ["17", 17],
  ])("a font size typed as %j is kept as %s once the field is left", async (typed, kept) => {
    await openSettings();
    const field = screen.getByLabelText("Font Size");
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.blur(field);
    expect(useEditorPrefsStore.getState().fontSize).toBe(kept);
    expect(field).toHaveValue(kept);
  });

  it("does not clamp a size while it is being typed", async () => {
    await openSettings();
    const field = screen.getByLabelText("Font Size");
    fireEvent.change(field, { target: { value: "1" } });
    expect(field).toHaveValue(1);
    expect(useEditorPrefsStore.getState().fontSize).toBe(14);
    fireEvent.change(field, { target: { value: "12" } });
    expect(useEditorPrefsStore.getState().fontSize).toBe(12);
  });
});

describe("section links", () => {
  it("scroll the card 24 px below the pane's top and hold the highlight for 500 ms", async () => {
    await openSettings();
    const pane = screen.getByTestId("settings-pane");
    let tops: Record<string, number> = {
      "settings-pane": 40,
      "settings-general": 64,
      "settings-editor": 700,
      "settings-hid": 1300,
    };
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      const top = tops[this.dataset.testid ?? this.id] ?? 0;
      return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top } as DOMRect;
    });
    const scrollTo = vi.fn();
    pane.scrollTo = scrollTo as typeof pane.scrollTo;
    const link = (name: string) => screen.getByRole("button", { name });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

    fireEvent.click(link("HID Devices"));
    expect(scrollTo).toHaveBeenCalledWith({ top: 1300 - 40 - 24, behavior: "smooth" });
    expect(link("HID Devices")).toHaveAttribute("aria-current", "true");

    // Half-way through the smooth scroll the editor card passes the top.
    tops = { ...tops, "settings-general": -500, "settings-editor": 45, "settings-hid": 640 };
    fireEvent.scroll(pane);
    act(() => vi.advanceTimersByTime(499));
    fireEvent.scroll(pane);
    expect(link("HID Devices")).toHaveAttribute("aria-current", "true");

    act(() => vi.advanceTimersByTime(1));
    fireEvent.scroll(pane);
    expect(link("Script Editor")).toHaveAttribute("aria-current", "true");
    expect(link("HID Devices")).not.toHaveAttribute("aria-current");
  });
});

describe("log out", () => {
  it("empties the cache, ends the sign-in and goes to the sign-in page", async () => {
    vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response(null, { status: 204 }));
    const view = await openSettings();
    queryClient.setQueryData(["macros"], [{ id: "this account's macro" }]);
    view.queryClient.setQueryData(["scripts"], [{ id: "this account's script" }]);
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    await waitFor(() => expect(view.router.state.location.pathname).toBe("/login"));
    expect(queryClient.getQueryData(["macros"])).toBeUndefined();
    expect(view.queryClient.getQueryData(["scripts"])).toBeUndefined();
    expect(useAuthStore.getState().isLoggedIn).toBe(false);
    expect(fake.commands()).toContain("clear_auth_token");
  });
});
