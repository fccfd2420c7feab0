import { describe, expect, it, vi } from "vitest";
import { EDITOR_THEMES } from "@/stores/editorPrefs";

describe("registerThemes", () => {
  it("defines every table theme the editor lacks, once per page life", async () => {
    const { registerThemes } = await import("./themes");
    const defineTheme = vi.fn();
    registerThemes({ editor: { defineTheme } } as never);
    registerThemes({ editor: { defineTheme } } as never);
    const own = new Set(["auto", "vs", "vs-dark", "hc-black"]);
    const ids = defineTheme.mock.calls.map(([id]) => id as string);
    expect(ids).toEqual(EDITOR_THEMES.filter((t) => !own.has(t.id)).map((t) => t.id));
    // Each theme's base agrees with the table's light or dark.
    for (const [id, data] of defineTheme.mock.calls as [
      string,
      { base: string; rules: unknown[] },
    ][]) {
      const base = EDITOR_THEMES.find((t) => t.id === id)!.base;
      expect(data.base, id).toBe(base === "light" ? "vs" : "vs-dark");
      expect(data.rules.length, id).toBeGreaterThan(0);
    }
  });
});
