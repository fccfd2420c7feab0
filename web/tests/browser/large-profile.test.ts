// A profile of 10,000 macros in the built page: drawn a screenful at a time, scrolled to its
// end, and its last card opened, edited and saved, the list read from the service once.
import { describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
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

describe("a profile of 10,000 macros", () => {
  it("scrolls to its end, where a card opens, is edited and saved", async () => {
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
  });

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
