// A profile of 10,000 macros in the built page: drawn a screenful at a time, scrolled to its
// end, and its last card opened, edited and saved, the list read from the service once, and
// its deletion asked for from its menu; the command palette over it, drawn a screenful at a
// time too, searched and run.
import { describe, expect, it } from "vitest";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { openPage, waitForFrame, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser({ withoutEditor: true });

const COUNT = 10_000;
const name = (i: number) => `Macro ${String(i + 1).padStart(5, "0")}`;
const step = (delay: number) => ({
  event_type: "Keyboard",
  delay,
  data: { scan_code: 30, virtual_key: 65, flags: 0, delay: 0 },
});
const macros = Array.from({ length: COUNT }, (_, i) => ({
  id: `m${i}`,
  name: name(i),
  description: "",
  profile_id: "global",
  content: [step(10), step(20)],
}));
const profiles = [
  { id: "global", name: "Default", file_path: null, mappings: [] },
  ...Array.from({ length: 300 }, (_, i) => ({
    id: `p${i}`,
    name: "",
    file_path: `/usr/bin/program${String(i).padStart(3, "0")}`,
    mappings: [],
  })),
];

interface Calls {
  listReads: number;
  patches: { id: string; body: Record<string, unknown> }[];
}

/** Answers the macros' reads and writes as the service would, counting them; and the profiles' writes. */
async function macroService(context: BrowserContext, calls: Calls) {
  await context.route(
    (url) => /^\/macros(\/|$)/.test(url.pathname),
    (route) => {
      const request = route.request();
      const path = new URL(request.url()).pathname;
      if (request.method() === "GET" && path === "/macros") {
        calls.listReads++;
        return route.fulfill({ json: macros });
      }
      const id = path.split("/")[2]!;
      const macro = macros.find((m) => m.id === id);
      if (!macro) return route.fulfill({ status: 404, json: { errors: [{ detail: "No" }] } });
      if (request.method() === "PATCH") {
        const body = request.postDataJSON() as Record<string, unknown>;
        calls.patches.push({ id, body });
        return route.fulfill({ json: { ...macro, ...body } });
      }
      return route.fulfill({ json: macro });
    },
  );
  // The card's save writes its profile's bindings too.
  await context.route(
    (url) => /^\/profiles\/[^/]+$/.test(url.pathname),
    (route) => {
      const id = new URL(route.request().url()).pathname.split("/")[2];
      const profile = profiles.find((p) => p.id === id);
      if (route.request().method() !== "PATCH" || !profile) return route.fallback();
      return route.fulfill({ json: { ...profile, ...route.request().postDataJSON() } });
    },
  );
}

const count = (page: Page, selector: string) =>
  page.evaluate((s) => document.querySelectorAll(s).length, selector);

/** The page with all its macros drawn, the palette open over it. */
async function paletteOverAll(scheme: "light" | "dark" = "light") {
  const calls: Calls = { listReads: 0, patches: [] };
  const page = await openPage("/macros/global", {
    service: { "/profiles": profiles },
    prepare: (context) => macroService(context, calls),
    scheme,
    width: 1280,
    height: 800,
  });
  await waitForFrame(page);
  await page
    .getByRole("list", { name: `${COUNT} macros` })
    .getByRole("heading", { name: name(0) })
    .waitFor();
  const palette = page.getByTestId("command-palette");
  // The frame may draw before the palette listens: the key is pressed until it opens.
  await expect
    .poll(async () => {
      if ((await palette.count()) === 0) await page.keyboard.press("Control+k");
      return palette.count();
    })
    .toBe(1);
  const list = page.getByRole("listbox", { name: "Command Palette" });
  await list.getByRole("option", { name: /^Switch Theme/ }).waitFor();
  return { page, calls, list, selected: list.getByRole("option", { selected: true }) };
}

/** Whether `option` lies wholly inside its list's visible box. */
const inView = (option: Locator) =>
  option.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const list = el.closest("[role=listbox]")!.getBoundingClientRect();
    return box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5;
  });

describe("a profile of 10,000 macros", () => {
  it("scrolls to its end, where a card opens, is edited and saved, and its menu asks to delete it", async () => {
    const calls: Calls = { listReads: 0, patches: [] };
    const page = await openPage("/macros/global", {
      service: { "/profiles": profiles },
      prepare: (context) => macroService(context, calls),
      width: 1280,
      height: 800,
    });
    await waitForFrame(page);
    const grid = page.getByRole("list", { name: `${COUNT} macros` });
    await grid.getByRole("heading", { name: name(0) }).waitFor();

    // A screenful of cards and of sidebar entries, not ten thousand and three hundred.
    expect(await count(page, "[data-testid=macro-card]")).toBeLessThan(60);
    expect(await count(page, "[data-testid=profile-list] [role=listitem]")).toBeLessThan(60);
    expect(await count(page, "*")).toBeLessThan(5000);

    // The wheel scrolls the pane; the cards in view change.
    const pane = page.getByTestId("detail-pane");
    await pane.hover();
    await page.mouse.wheel(0, 4000);
    await expect.poll(() => grid.getByRole("heading", { name: name(0) }).count()).toBe(0);

    // The arrow keys move in the grid's columns; End reaches the last card.
    await grid.locator("[data-entry-index]").first().focus();
    const at = Number(
      await page.evaluate(() => document.activeElement?.getAttribute("data-entry-index")),
    );
    const columns = await page.evaluate(
      () =>
        getComputedStyle(
          document.querySelector("[data-testid=macro-grid] > div")!,
        ).gridTemplateColumns.split(" ").length,
    );
    expect(columns).toBeGreaterThan(1);
    await page.keyboard.press("ArrowDown");
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-entry-index")))
      .toBe(String(at + columns));
    await page.keyboard.press("End");
    const last = grid.getByRole("heading", { name: name(COUNT - 1) });
    await last.waitFor();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.textContent ?? ""))
      .toContain(name(COUNT - 1));
    // Drawn in view: at the pane's end.
    await expect
      .poll(() =>
        pane.evaluate((el) => Math.round(el.scrollHeight - el.clientHeight - el.scrollTop)),
      )
      .toBeLessThanOrEqual(1);
    expect(await count(page, "[data-testid=macro-card]")).toBeLessThan(60);

    await page.keyboard.press("Enter");
    const field = page.getByTestId("macro-name");
    await expect.poll(() => field.inputValue()).toBe(name(COUNT - 1));
    await field.fill("The last one");
    await page.getByTestId("save-macro").click();
    await page.getByText("Macro saved").first().waitFor();
    expect(calls.patches.map((p) => [p.id, p.body.name])).toEqual([
      [`m${COUNT - 1}`, "The last one"],
    ]);

    // Back in the grid the card shows the saved name; the list was read once in all.
    await page.goBack();
    await grid.waitFor();
    await pane.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await grid.getByRole("heading", { name: "The last one" }).waitFor();
    expect(calls.listReads).toBe(1);

    // Its context menu, opened on it, asks to delete that one.
    await grid.getByRole("heading", { name: "The last one" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.textContent()).toContain('delete "The last one"?');
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  it("the palette draws a screenful of them, moves to the last, finds and runs one", async () => {
    const { page, calls, list, selected } = await paletteOverAll();
    // Every macro is an entry, a screenful of them drawn.
    expect(await count(page, "[role=option]")).toBeLessThan(60);
    expect(await count(page, "*")).toBeLessThan(5000);
    await expect.poll(() => selected.textContent()).toContain("New Macro");

    // End reaches the last macro, scrolled into view and named as the field's active entry.
    const field = page.getByRole("combobox");
    await page.keyboard.press("End");
    await expect.poll(() => selected.textContent()).toBe(`${name(COUNT - 1)}2 events`);
    await expect.poll(() => inView(selected)).toBe(true);
    expect(await field.getAttribute("aria-activedescendant")).toBe(
      await selected.getAttribute("id"),
    );
    expect(await selected.getAttribute("aria-posinset")).toBe(String(COUNT));
    expect(await selected.getAttribute("aria-setsize")).toBe(String(COUNT));
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => selected.textContent()).toContain(name(COUNT - 2));
    await page.keyboard.press("PageUp");
    await expect.poll(() => inView(selected)).toBe(true);
    await page.keyboard.press("Home");
    await expect.poll(() => selected.textContent()).toContain("New Macro");
    await expect.poll(() => inView(selected)).toBe(true);
    expect(await count(page, "[role=option]")).toBeLessThan(60);

    // The wheel scrolls the list to its end, where the last macro is drawn.
    await list.hover();
    await expect
      .poll(async () => {
        await page.mouse.wheel(0, 400_000);
        return list.getByRole("option", { name: new RegExp(`^${name(COUNT - 1)}`) }).count();
      })
      .toBe(1);
    expect(await count(page, "[role=option]")).toBeLessThan(60);

    // A search for the last macro's name puts it first, selected; Enter opens it.
    await field.fill(name(COUNT - 1));
    const macros = list.getByRole("group", { name: "Macros" });
    await expect
      .poll(() => macros.getByRole("option").first().textContent())
      .toBe(`${name(COUNT - 1)}2 events`);
    await expect.poll(() => selected.textContent()).toBe(`${name(COUNT - 1)}2 events`);
    await page.keyboard.press("Enter");
    await page.getByTestId("command-palette").waitFor({ state: "detached" });
    await expect.poll(() => page.getByTestId("macro-name").inputValue()).toBe(name(COUNT - 1));
    expect(new URL(page.url()).hash).toBe(`#/macros/global/edit/m${COUNT - 1}`);
    expect(calls.listReads).toBe(1);
  });

  it("the palette opens the last entry by a click, and keeps it among the recent", async () => {
    const { page, list } = await paletteOverAll();
    await page.keyboard.press("End");
    const last = list.getByRole("option", { name: new RegExp(`^${name(COUNT - 1)}`) });
    await last.click();
    await expect.poll(() => page.getByTestId("macro-name").inputValue()).toBe(name(COUNT - 1));
    await page.keyboard.press("Control+k");
    const recent = page.getByRole("listbox").getByRole("group", { name: "Recent" });
    await expect
      .poll(() => recent.getByRole("option").allTextContents())
      .toEqual([`${name(COUNT - 1)}Macro`]);
    // The macro being edited is marked in the list.
    await page.keyboard.press("End");
    await expect
      .poll(() => list.getByRole("option", { selected: true }).getAttribute("data-current"))
      .toBe("true");
  });

  it.each(["light", "dark"] as const)(
    "the palette over them looks as kept in %s, at its start and its end",
    async (scheme) => {
      const { page, list, selected } = await paletteOverAll(scheme);
      await page.mouse.move(0, 0);
      const top = await page.screenshot({ animations: "disabled" });
      expect(compareWithKept(`large-palette-${scheme}`, top).differingShare).toBeLessThanOrEqual(
        TOLERATED_SHARE,
      );
      await page.keyboard.press("End");
      await expect.poll(() => inView(selected)).toBe(true);
      await expect.poll(() => selected.textContent()).toContain(name(COUNT - 1));
      // The rows above it drawn too, up to the one the list's top cuts.
      await list.getByRole("option", { name: new RegExp(`^${name(COUNT - 13)}`) }).waitFor();
      const end = await page.screenshot({ animations: "disabled" });
      expect(
        compareWithKept(`large-palette-end-${scheme}`, end).differingShare,
      ).toBeLessThanOrEqual(TOLERATED_SHARE);
    },
  );

  it.each(["light", "dark"] as const)(
    "looks as kept in %s, at its start and its end",
    async (scheme) => {
      const page = await openPage("/macros/global", {
        service: { "/profiles": profiles },
        prepare: (context) => macroService(context, { listReads: 0, patches: [] }),
        scheme,
        width: 1280,
        height: 800,
      });
      await waitForFrame(page);
      const grid = page.getByRole("list", { name: `${COUNT} macros` });
      await grid.getByRole("heading", { name: name(0) }).waitFor();
      await page.mouse.move(0, 0);
      const top = await page.screenshot({ animations: "disabled" });
      expect(compareWithKept(`large-profile-${scheme}`, top).differingShare).toBeLessThanOrEqual(
        TOLERATED_SHARE,
      );
      // Scrolled to the end until the end stays put: rows measured on the way move it.
      for (const testId of ["detail-pane", "profile-list"]) {
        await expect
          .poll(() =>
            page.getByTestId(testId).evaluate((el) => {
              el.scrollTo(0, el.scrollHeight);
              return el.scrollHeight - el.clientHeight - el.scrollTop;
            }),
          )
          .toBeLessThanOrEqual(1);
      }
      await grid.getByRole("heading", { name: name(COUNT - 1) }).waitFor();
      await page.getByTestId("profile-list").getByText("program299").waitFor();
      const end = await page.screenshot({ animations: "disabled" });
      expect(
        compareWithKept(`large-profile-end-${scheme}`, end).differingShare,
      ).toBeLessThanOrEqual(TOLERATED_SHARE);
    },
  );
});
