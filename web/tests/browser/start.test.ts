import { describe, expect, it } from "vitest";
import { languageWorkerStarts, noteWorkers } from "./editorHarness";
import { commands, openPage, withBrowser, waitForFrame } from "./harness";

withBrowser({ withoutEditor: true });

describe("start of the page", () => {
  it("says the core is missing in a window without its bridge, and pretends nothing", async () => {
    const page = await openPage("/macros", { noBridge: true });
    const alert = page.getByTestId("no-bridge");
    await alert.waitFor();
    expect(await alert.textContent()).toContain("no connection to the Quorvanel core");
    expect(await page.evaluate(() => window.__quorvanelFake === undefined)).toBe(true);
    expect(await page.getByTestId("title-bar").count()).toBe(0);
  });

  it("readies the script editor only after the first paint", async () => {
    const page = await openPage("/macros", { prepare: noteWorkers, withoutEditor: false });
    await waitForFrame(page);
    // The warm-up asks for the script declarations once the editor's code is in.
    await page.waitForFunction(() =>
      window.__quorvanelFake!.calls.some((c) => c.command === "get_api_type_definitions"),
    );
    await expect.poll(() => languageWorkerStarts(page)).toHaveLength(1);
    const paint = await page.evaluate(
      () => performance.getEntriesByName("first-contentful-paint")[0]!.startTime,
    );
    expect((await languageWorkerStarts(page))[0]).toBeGreaterThan(paint);
  });

  it("tells the core the theme first, then colours the window", async () => {
    const page = await openPage("/macros");
    await waitForFrame(page);
    const calls = await page.evaluate(() => window.__quorvanelFake!.calls.slice(0, 2));
    expect(calls).toEqual([
      { command: "save_ui_theme_pref", args: { theme: "system" } },
      { command: "plugin:window|set_background_color", args: { color: [249, 250, 252, 255] } },
    ]);
  });

  it("paints a dark system dark before any module runs, with nothing stored", async () => {
    // With the bundle held back only the page's inline style and script can act.
    const page = await openPage("/macros", {
      scheme: "dark",
      prepare: (ctx) => ctx.route("**/assets/**", (route) => route.abort()),
    });
    const root = await page.evaluate(() => ({
      classes: [...document.documentElement.classList].sort(),
      background: getComputedStyle(document.documentElement).backgroundColor,
      scheme: document.documentElement.style.colorScheme,
    }));
    expect(root.classes).toEqual(["accent-blue", "dark"]);
    expect(root.background).toBe("oklch(0.178 0.008 264)");
    expect(root.scheme).toBe("dark");
  });

  it("sets the native dark background for a dark system", async () => {
    const page = await openPage("/macros", { scheme: "dark" });
    await waitForFrame(page);
    const color = await page.evaluate(
      () =>
        window.__quorvanelFake!.calls.find(
          (c) => c.command === "plugin:window|set_background_color",
        )?.args,
    );
    expect(color).toEqual({ color: [15, 17, 21, 255] });
  });

  it.each([
    ["a stored dark theme on a light system", { theme: "dark" }, "light", "dark"],
    ["a stored light theme on a dark system", { theme: "light" }, "dark", "light"],
    ["an unknown stored theme", { theme: "purple" }, "dark", "light"],
  ] as const)("pre-paints %s", async (_name, storage, scheme, expected) => {
    const page = await openPage("/macros", {
      scheme,
      storage,
      prepare: (ctx) => ctx.route("**/assets/**", (route) => route.abort()),
    });
    const classes = await page.evaluate(() => [...document.documentElement.classList]);
    expect(classes).toContain(expected);
    expect(classes.filter((c) => c === "light" || c === "dark")).toHaveLength(1);
  });

  it("keeps one theme class and one accent class after the module applies them", async () => {
    const page = await openPage("/macros", { storage: { theme: "dark", "accent-color": "rose" } });
    await waitForFrame(page);
    const classes = await page.evaluate(() => [...document.documentElement.classList].sort());
    expect(classes).toEqual(["accent-rose", "dark"]);
    expect(await commands(page)).toContain("save_ui_theme_pref");
  });
});

describe("routes", () => {
  it.each(["/", "/profiles"])("%s lands on /macros", async (path) => {
    const page = await openPage(path);
    await page.waitForURL(/#\/macros\/global$/);
    await page.getByRole("heading", { name: "Global", level: 1 }).waitFor();
  });

  it("says an unknown path has no page, inside the frame, and its link leads to /macros", async () => {
    const page = await openPage("/no/such/page");
    const notice = page
      .getByRole("alert")
      .filter({ hasText: "There is no page at /no/such/page." });
    await notice.waitFor();
    await page.getByRole("navigation").waitFor();
    await notice.getByRole("link", { name: "Macros" }).click();
    await page.waitForURL(/#\/macros\/global$/);
  });
});
