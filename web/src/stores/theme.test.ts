import { beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { mockColorScheme, switchColorScheme } from "@/test/colorScheme";

let fake: FakeBridge;
const root = document.documentElement;

/** A fresh copy of the store, as a new page load would create it. */
async function loadStore() {
  vi.resetModules();
  const bridge = await import("@/bridge");
  fake = bridge.useFakeBridge();
  return (await import("./theme")).useThemeStore;
}

const themeClasses = () => [...root.classList].filter((c) => c === "light" || c === "dark");
const accentClasses = () => [...root.classList].filter((c) => c.startsWith("accent-"));
const backgrounds = () =>
  fake.calls.filter((c) => c.command === "plugin:window|set_background_color").map((c) => c.args);

beforeEach(() => {
  root.className = "";
  fake = useFakeBridge();
});

describe("useThemeStore at load", () => {
  it.each([
    ["nothing stored, dark system", {}, "dark", "system", "dark", "blue"],
    ["nothing stored, light system", {}, "light", "system", "light", "blue"],
    ["a stored light theme, dark system", { theme: "light" }, "dark", "light", "light", "blue"],
    [
      "an unknown theme and accent",
      { theme: "x", "accent-color": "pink" },
      "dark",
      "light",
      "light",
      "blue",
    ],
    ["a stored accent", { "accent-color": "amber" }, "light", "system", "light", "amber"],
  ] as const)("%s", async (_name, stored, scheme, theme, resolved, accent) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    mockColorScheme(scheme);
    const store = await loadStore();
    expect(store.getState()).toMatchObject({ theme, resolvedTheme: resolved, accentColor: accent });
    expect(themeClasses()).toEqual([resolved]);
    expect(accentClasses()).toEqual([`accent-${accent}`]);
  });
});

describe("setTheme and setAccentColor", () => {
  it("dark then light leaves one theme class, stores it, tells the core and the window", async () => {
    const store = await loadStore();
    store.getState().setTheme("dark");
    store.getState().setTheme("light");
    expect(themeClasses()).toEqual(["light"]);
    expect(localStorage.getItem("theme")).toBe("light");
    expect(fake.calls.filter((c) => c.command === "save_ui_theme_pref").map((c) => c.args)).toEqual(
      [{ theme: "dark" }, { theme: "light" }],
    );
    expect(backgrounds()).toEqual([{ color: [15, 17, 21, 255] }, { color: [249, 250, 252, 255] }]);
  });

  it("accents in turn leave one accent class", async () => {
    const store = await loadStore();
    for (const accent of ["violet", "slate", "cyan"] as const)
      store.getState().setAccentColor(accent);
    expect(accentClasses()).toEqual(["accent-cyan"]);
    expect(localStorage.getItem("accent-color")).toBe("cyan");
  });

  it("a refusing core and a failing window still change the look", async () => {
    const store = await loadStore();
    fake.handle("save_ui_theme_pref", () => {
      throw "invalid theme";
    });
    fake.handle("plugin:window|set_background_color", () => {
      throw "Command plugin:window|set_background_color not allowed by ACL";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    store.getState().setTheme("dark");
    expect(themeClasses()).toEqual(["dark"]);
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith("native window background:", expect.anything()),
    );
  });
});

describe("following the system", () => {
  it("changes the page only while the theme is system", async () => {
    mockColorScheme("light");
    const store = await loadStore();
    switchColorScheme("dark");
    expect(store.getState().resolvedTheme).toBe("dark");
    expect(themeClasses()).toEqual(["dark"]);
    expect(backgrounds()).toEqual([{ color: [15, 17, 21, 255] }]);

    store.getState().setTheme("light");
    fake.calls.length = 0;
    switchColorScheme("light");
    switchColorScheme("dark");
    expect(store.getState().resolvedTheme).toBe("light");
    expect(themeClasses()).toEqual(["light"]);
    expect(backgrounds()).toEqual([]);
  });
});

describe("syncNativeWindowBackground", () => {
  it.each([
    [null, "dark", [15, 17, 21, 255]],
    [null, "light", [249, 250, 252, 255]],
    ["dark", "light", [15, 17, 21, 255]],
    ["neon", "dark", [249, 250, 252, 255]],
  ] as const)("stored %s on a %s system sets %j", async (stored, scheme, color) => {
    if (stored) localStorage.setItem("theme", stored);
    mockColorScheme(scheme);
    await loadStore();
    const { syncNativeWindowBackground } = await import("./theme");
    await syncNativeWindowBackground();
    expect(backgrounds()).toEqual([{ color }]);
  });
});
