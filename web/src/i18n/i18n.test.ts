import { describe, expect, it, vi } from "vitest";
import { i18n } from "@/i18n";

describe("string table", () => {
  it.each([
    [0, "0 macros"],
    [1, "1 macro"],
    [2, "2 macros"],
  ])("count %i reads %s", (count, text) => {
    expect(i18n.t("statusBar.macros", { count })).toBe(text);
  });

  it("fills placeholders without escaping", () => {
    i18n.addResource("en", "translation", "test.greeting", "Hello {{name}}");
    expect(i18n.t("test.greeting", { name: "<b>&</b>" })).toBe("Hello <b>&</b>");
  });

  it("answers a missing name with the name itself", () => {
    expect(i18n.t("nav.nothingHere")).toBe("nav.nothingHere");
  });

  it("sets the document language", () => {
    expect(document.documentElement.lang).toBe("en");
  });
});

describe("locale choice at start", () => {
  // With English alone supported, "en" is every answer: a second language shows the choice.
  it.each([
    ["a supported second language", "fr", "fr"],
    ["the default itself", "en", "en"],
    ["an unsupported language", "de", "en"],
    ["a region of a supported language", "fr-FR", "en"],
    ["another case", "FR", "en"],
    ["nothing", null, "en"],
    ["not a text", 7, "en"],
  ])("%s (%s) gives %s", async (_name, stored, expected) => {
    const { localeFrom } = await import("./locales");
    expect(localeFrom(stored, ["en", "fr"], "en")).toBe(expected);
  });

  it("reads the stored choice under its key", async () => {
    const get = vi.spyOn(Storage.prototype, "getItem");
    vi.resetModules();
    const { getStoredOrNavigatorLocale, LOCALE_KEY } = await import("./locales");
    getStoredOrNavigatorLocale();
    expect(get).toHaveBeenCalledWith(LOCALE_KEY);
    get.mockRestore();
  });

  it.each([
    ["a stored supported locale", "en", "en"],
    ["a stored unsupported locale", "de", "en"],
    ["nothing stored", null, "en"],
  ])("%s gives %s", async (_name, stored, expected) => {
    if (stored) localStorage.setItem("locale", stored);
    vi.resetModules();
    const { getStoredOrNavigatorLocale } = await import("./locales");
    expect(getStoredOrNavigatorLocale()).toBe(expected);
  });

  it("reads as the default when storage refuses", async () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const { getStoredOrNavigatorLocale } = await import("./locales");
    expect(getStoredOrNavigatorLocale()).toBe("en");
    get.mockRestore();
  });
});
