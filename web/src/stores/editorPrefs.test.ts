import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  DEFAULT_EDITOR_PREFS,
  EDITOR_PREFS_KEY,
  FONT_FAMILIES,
  defaultFontFamilyId,
  getFontFamily,
} from "./editorPrefs";

/** A fresh store, as a new page load would read it. */
async function loadStore(stored?: string) {
  if (stored !== undefined) window.localStorage.setItem(EDITOR_PREFS_KEY, stored);
  vi.resetModules();
  return (await import("./editorPrefs")).useEditorPrefsStore;
}

const saved = () => JSON.parse(window.localStorage.getItem(EDITOR_PREFS_KEY)!) as unknown;

beforeEach(() => window.localStorage.clear());

describe("editor preferences at load", () => {
  it.each([
    ["nothing stored", undefined, {}],
    ["text that is not JSON", "{oops", {}],
    ["a JSON array", "[1,2]", {}],
    ["a JSON number", "7", {}],
    // The object lacks stickyScroll: the others keep their stored values.
    [
      "a partial object",
      JSON.stringify({ fontSize: 18, minimap: true, editorTheme: "dracula" }),
      { fontSize: 18, minimap: true, editorTheme: "dracula" },
    ],
    [
      "nulls and values of the wrong kind",
      JSON.stringify({ fontSize: "big", minimap: null, wordWrap: "sometimes", stickyScroll: 1 }),
      {},
    ],
    ["a size out of range", JSON.stringify({ fontSize: 99 }), { fontSize: 24 }],
  ])("%s: each field its stored value or its default", async (_name, stored, expected) => {
    const store = await loadStore(stored);
    const { editorTheme, fontSize, fontFamilyId, fontLigatures, wordWrap, minimap } =
      store.getState();
    const { lineNumbers, bracketPairColorization, smoothScrolling, stickyScroll } =
      store.getState();
    const { defaultScriptTab } = store.getState();
    expect({
      editorTheme,
      fontSize,
      fontFamilyId,
      fontLigatures,
      wordWrap,
      minimap,
      lineNumbers,
      bracketPairColorization,
      smoothScrolling,
      stickyScroll,
      defaultScriptTab,
    }).toEqual({ ...DEFAULT_EDITOR_PREFS, ...expected });
  });

  it("survives storage that refuses to be read", async () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const store = await loadStore();
    spy.mockRestore();
    expect(store.getState().fontSize).toBe(14);
  });
});

describe("editor preference setters", () => {
  it.each([
    [30, 24],
    [4, 10],
    [10, 10],
    [24, 24],
    [16, 16],
    [Number.NaN, 14],
  ])("setFontSize(%s) keeps %s", async (given, kept) => {
    const store = await loadStore();
    store.getState().setFontSize(given);
    expect(store.getState().fontSize).toBe(kept);
    expect(saved()).toMatchObject({ fontSize: kept });
  });

  it("writes exactly the eleven fields, in order, on each change", async () => {
    const store = await loadStore(JSON.stringify({ minimap: true, extra: "dropped" }));
    store.getState().setStickyScroll(true);
    const written = saved() as Record<string, unknown>;
    expect(Object.keys(written)).toEqual(Object.keys(DEFAULT_EDITOR_PREFS));
    expect(written).toMatchObject({ minimap: true, stickyScroll: true });
  });

  it("keeps a choice for the run when storage refuses the write", async () => {
    const store = await loadStore();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    store.getState().setMinimap(true);
    spy.mockRestore();
    expect(store.getState().minimap).toBe(true);
    expect(errors).toHaveBeenCalled();
  });
});

describe("getFontFamily", () => {
  it.each([
    ["jetbrains", "'JetBrains Mono', monospace"],
    ["nosuchfont", "'Cascadia Code', Consolas, monospace"],
  ])("%s gives %s", (id, family) => expect(getFontFamily(id)).toBe(family));
});

describe("the default editor font", () => {
  it.each([
    ["Windows", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15", "cascadia"],
    ["WebKitGTK on Linux", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "system"],
    ["macOS", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "system"],
  ])("on %s is %s", (_, agent, id) => expect(defaultFontFamilyId(agent)).toBe(id));

  it("off Windows is the system's monospace font, which every desktop has", () => {
    expect(DEFAULT_EDITOR_PREFS.fontFamilyId).toBe("system");
    expect(getFontFamily("system")).toBe("monospace");
    expect(FONT_FAMILIES.map((f) => f.id)).toContain("system");
  });
});
