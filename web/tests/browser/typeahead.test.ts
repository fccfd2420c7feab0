// Keys typed at once after the keystroke or click that opens a dialog: none may be lost, on a
// page slowed down as a busy machine slows it (no wait for anything to be drawn in between).
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { ONE_GLOBAL_PROFILE, openPage, waitForFrame, withBrowser } from "./harness";

withBrowser({ withoutEditor: true });

const SERVICE = { ...ONE_GLOBAL_PROFILE, "/scripts": [] };

/** Runs the page's processor this many times slower (1: at full speed again). */
async function slowDown(page: Page, rate: number) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate });
}

/** Once the keys are in the page's queue: what it makes of them no longer depends on its
 * pace, and a page eight times slower on a busy machine of two cores outlasts any bound. */
const fullSpeed = (page: Page) => slowDown(page, 1);

async function ready(path: string): Promise<Page> {
  const page = await openPage(path, { service: SERVICE });
  await waitForFrame(page);
  await page.getByTestId("status-bar").waitFor();
  return page;
}

/** The palette open on "new script", the page slowed down, Enter not yet pressed. */
async function paletteOnNewScript(): Promise<Page> {
  const page = await ready("/macros");
  await page.keyboard.press("Control+k");
  await page.getByRole("combobox").fill("new script");
  await page.getByRole("option", { name: "New Script" }).first().waitFor();
  await slowDown(page, 8);
  return page;
}

async function scriptsPlus(): Promise<Page> {
  const page = await ready("/scripts");
  await page.getByRole("button", { name: "New script" }).first().waitFor();
  await slowDown(page, 8);
  return page;
}

const openers: [string, () => Promise<Page>, (page: Page) => Promise<void>][] = [
  ["the palette's New Script", paletteOnNewScript, (page) => page.keyboard.press("Enter")],
  [
    "the scripts list's + button",
    scriptsPlus,
    (page) => page.getByRole("button", { name: "New script" }).first().click(),
  ],
];

describe("keys typed right after a dialog is asked for", () => {
  it("Ctrl+K and a search typed at once: the field holds all of it", async () => {
    const page = await ready("/macros");
    await slowDown(page, 8);
    await page.keyboard.press("Control+k");
    await page.keyboard.type("force sync");
    await fullSpeed(page);
    const field = page.getByRole("combobox");
    await expect.poll(() => field.inputValue(), { timeout: 60_000 }).toBe("force sync");
  });

  it.each(openers)(
    "%s, then a name typed at once: every key is in the name",
    async (_, open, ask) => {
      const page = await open();
      await ask(page);
      await page.keyboard.type("Fast typed name");
      await fullSpeed(page);
      const name = page.locator("#new-script-name");
      await expect.poll(() => name.inputValue(), { timeout: 60_000 }).toBe("Fast typed name");
    },
  );

  it.each(openers)("%s, then Escape at once: the dialog closes", async (_, open, ask) => {
    const page = await open();
    await ask(page);
    await page.keyboard.press("Escape");
    await fullSpeed(page);
    // The scripts page has drawn and taken the request off its address by now.
    await page.getByRole("heading", { name: "Scripts" }).waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => !location.hash.includes("add=1"), null, { timeout: 60_000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
    expect(await page.locator("#new-script-name").count()).toBe(0);
  });
});
