import { describe, expect, it } from "vitest";
import { ACCENT_COLORS, applyTheme, resolveTheme } from "./theme";

describe("resolveTheme", () => {
  it.each([
    ["light", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["system", true, "dark"],
    ["system", false, "light"],
    ["purple", true, "light"],
  ])("%s with a dark system %s resolves to %s", (theme, dark, expected) => {
    expect(resolveTheme(theme, dark)).toBe(expected);
  });
});

describe("applyTheme", () => {
  it("leaves exactly one theme class and one accent class however often it runs", () => {
    const root = document.createElement("html");
    applyTheme("dark", "blue", root);
    applyTheme("light", "blue", root);
    for (const accent of ACCENT_COLORS) applyTheme("light", accent, root);
    applyTheme("dark", "emerald", root);
    expect([...root.classList].sort()).toEqual(["accent-emerald", "dark"]);
    expect(root.style.colorScheme).toBe("dark");
  });
});
