import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage, waitForFrame, withBrowser, type OpenOptions } from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser({ withoutEditor: true });

const NAMES: Record<number, string> = {
  16: "Shift",
  65: "A",
  66: "B",
  67: "C",
  68: "D",
  72: "H",
  73: "I",
};
const key = (vk: number, delay: number, up = false) => ({
  event_type: "Keyboard",
  delay,
  data: { scan_code: vk - 35, virtual_key: vk, flags: up ? 0x80 : 0, delay: 0 },
});
const keyboardBinding = (display: string) => ({
  version: 1,
  display,
  modifier_flags: 0,
  modifiers: [],
  trigger: { kind: "keyboard", display, data: [] },
});
const mapping = (macroId: string, display: string, mode = "once", block_input = false) => ({
  key: keyboardBinding(display),
  block_input,
  mode,
  resource_id: macroId,
  resource_type: "Macro",
});

const greeting = {
  id: "m1",
  name: "Type greeting",
  description: "Types hi with a capital H",
  profile_id: "global",
  content: [
    key(16, 0),
    key(72, 120),
    key(72, 80, true),
    key(16, 40, true),
    key(73, 650),
    key(73, 90, true),
    {
      event_type: "Mouse",
      delay: 2400,
      data: { button_flags: 1, button_data: 0, mouse_flags: 0, x: 0, y: 0 },
    },
    {
      event_type: "Mouse",
      delay: 110,
      data: { button_flags: 2, button_data: 0, mouse_flags: 0, x: 0, y: 0 },
    },
  ],
};
const SERVICE = {
  "/profiles": [
    {
      id: "global",
      name: "Default",
      file_path: null,
      mappings: [
        mapping("m1", "F8"),
        mapping("m1", "Ctrl+G", "hold", true),
        mapping("m2", "F9", "toggle"),
      ],
    },
  ],
  "/macros": [
    greeting,
    {
      id: "m2",
      name: "Scroll down the page",
      description: "",
      profile_id: "global",
      content: [
        {
          event_type: "Mouse",
          delay: 0,
          data: { button_flags: 1024, button_data: -120, mouse_flags: 0, x: 0, y: 0 },
        },
      ],
    },
    { id: "m3", name: "Empty macro", description: "", profile_id: null, content: [] },
  ],
  "/macros/m1": greeting,
  "/macros/abc": {
    id: "abc",
    name: "Three keys",
    description: "",
    profile_id: "global",
    content: [key(65, 0), key(66, 30), key(67, 30)],
  },
};

/** The fake core names keys as a keyboard layout would. */
const withKeyNames: OpenOptions["prepare"] = (context) =>
  context.addInitScript((names: Record<number, string>) => {
    const before = window.__quorvanelFakeSetup;
    window.__quorvanelFakeSetup = (fake) => {
      before?.(fake);
      fake.handle("get_key_name", ({ virtualKey }) => names[virtualKey] ?? "?");
    };
  }, NAMES);

const open = (path: string, options: OpenOptions = {}) =>
  openPage(path, { service: SERVICE, prepare: withKeyNames, height: 760, ...options });

const chipTexts = (page: Page) => page.getByTestId("step-chip").allTextContents();

async function drag(page: Page, from: number, to: { x: number; y: number }) {
  const box = (await page.getByTestId("step-chip").nth(from).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // Small moves first, as a hand does; the sorting starts only past 6 px.
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(
      box.x + box.width / 2 + (to.x * i) / 10,
      box.y + box.height / 2 + (to.y * i) / 10,
    );
  }
  await page.mouse.up();
}

describe("the step strip in a browser", () => {
  it("moves a step only when it is dragged beyond 6 px", async () => {
    const page = await open("/macros/global/edit/abc");
    await page.getByTestId("steps-strip").waitFor();
    await expect.poll(() => chipTexts(page)).toEqual(["A↓", "B↓", "C↓"]);

    await drag(page, 0, { x: 5, y: 0 });
    expect(await chipTexts(page)).toEqual(["A↓", "B↓", "C↓"]);
    expect(await page.getByTestId("save-macro").isDisabled()).toBe(true);

    const a = (await page.getByTestId("step-chip").nth(0).boundingBox())!;
    const c = (await page.getByTestId("step-chip").nth(2).boundingBox())!;
    await drag(page, 0, { x: c.x + c.width / 2 - (a.x + a.width / 2), y: 0 });
    await expect.poll(() => chipTexts(page)).toEqual(["B↓", "C↓", "A↓"]);
    expect(await page.getByTestId("save-macro").isEnabled()).toBe(true);
  });
});

describe("macros page and editor", () => {
  it.each(["light", "dark"] as const)("look as kept in %s", async (scheme) => {
    const grid = await open("/macros/global", { scheme, width: 1280 });
    await waitForFrame(grid);
    await grid.getByRole("heading", { name: "Type greeting" }).waitFor();
    const gridPng = await grid.screenshot({ animations: "disabled" });
    expect(compareWithKept(`macros-${scheme}`, gridPng).differingShare).toBeLessThanOrEqual(
      TOLERATED_SHARE,
    );

    const editor = await open("/macros/global/edit/m1", { scheme });
    await waitForFrame(editor);
    await expect.poll(() => chipTexts(editor)).toContain("H↓");
    await editor.getByRole("checkbox", { name: "Sel." }).nth(4).click();
    await editor.mouse.move(0, 0);
    const editorPng = await editor.screenshot({ animations: "disabled" });
    expect(compareWithKept(`editor-${scheme}`, editorPng).differingShare).toBeLessThanOrEqual(
      TOLERATED_SHARE,
    );
  });
});

describe("stored records the page cannot fully read", () => {
  it("a profile holding a text binding and an unreadable macro still opens the macros area", async () => {
    const page = await open("/macros/global", {
      service: {
        "/profiles": [
          {
            id: "global",
            name: "Default",
            file_path: null,
            mappings: [{ ...mapping("m1", "F8"), key: "Ctrl+Shift+A" }],
          },
        ],
        "/macros": [
          { ...greeting, content: [] },
          { id: "m9", name: { not: "a text" }, description: "", profile_id: "global", content: [] },
        ],
      },
    });
    await waitForFrame(page);
    const card = page.getByTestId("macro-card").filter({ hasText: "Type greeting" });
    await card.waitFor();
    expect(await card.locator("kbd").allTextContents()).toEqual(["Ctrl", "Shift", "A"]);
    await page.getByText("This record cannot be shown").waitFor();
    expect(await page.getByText("Something went wrong").count()).toBe(0);
  });
});
