// The marketplace in the built interface: the grid beside its filters, and an item's page,
// each kept as a picture in both themes.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { ONE_GLOBAL_PROFILE, openPage, waitForFrame, withBrowser } from "./harness";
import { hideEditorScrollbars, tokenized } from "./editorHarness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser();

const DAY = 24 * 60 * 60 * 1000;
const ago = (days: number) => new Date(Date.now() - days * DAY - 60_000).toISOString();

/** A 16:9 picture of two colours with a white figure: the covers of the listings. */
function cover(from: string, to: string, figure: string): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360" viewBox="0 0 640 360">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs>` +
    `<rect width="640" height="360" fill="url(#g)"/>` +
    `<circle cx="520" cy="70" r="140" fill="#fff" opacity="0.08"/>` +
    `<circle cx="90" cy="330" r="120" fill="#000" opacity="0.08"/>` +
    `<g fill="none" stroke="#fff" stroke-width="14" stroke-linecap="round" stroke-linejoin="round" opacity="0.92">${figure}</g></svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}`;
}

const CROSSHAIR =
  '<circle cx="320" cy="180" r="70"/><path d="M320 80v50M320 230v50M220 180h50M370 180h50"/>';
const TILES =
  '<rect x="230" y="110" width="180" height="140" rx="14"/><path d="M320 110v140M230 180h90"/>';
const CLIPBOARD =
  '<rect x="262" y="100" width="116" height="160" rx="14"/><path d="M292 100v-10h56v10M292 150h56M292 185h56M292 220h36"/>';

const BODY = [
  "// Clicks wherever the pointer rests, at the chosen pace.",
  "const ui = UI.AddTabGroup();",
  'const speed = ui.AddSlider("Clicks per second", 1, 30, 12);',
  "",
  'Hotkey.Register("F6", () => {',
  "  const { x, y } = Mouse.GetPosition();",
  "  Mouse.Click(x, y);",
  "  Console.Log(`clicked at ${x}, ${y}`);",
  "});",
  "",
  'Console.Log("ready");',
].join("\n");

const ITEMS = [
  {
    id: "item-1",
    name: "Steady Autoclicker",
    card_description:
      "Clicks at a fixed pace while a hotkey is held. Pace and button are set from its panel.",
    description: [
      "## What it does",
      "",
      "Holds a **steady click rate** wherever the pointer rests, started and stopped with `F6`.",
      "",
      "- Up to 30 clicks per second",
      "- Left, right or middle button",
      "- Pauses while a chosen window is not in front",
      "",
      "| Setting | Default |",
      "| --- | --- |",
      "| Clicks per second | 12 |",
      "| Button | Left |",
    ].join("\n"),
    user: { name: "marisol" },
    user_id: "u2",
    downloads: 12_480,
    average_rating: "4.65",
    total_reviews: 23,
    updated_at: ago(3),
    categories: ["Automation", "Games"],
    tags: ["mouse", "hotkey"],
    cover_image_url: cover("#4f46e5", "#0ea5e9", CROSSHAIR),
    detail_image_url: null,
    latest_version: { version: "2.3.0", body: BODY },
    source_type: "Script",
    visible: true,
  },
  {
    id: "item-2",
    name: "Window Tiler",
    card_description: "Snaps the front window to halves and quarters of the screen with a key.",
    user: { name: "tobias" },
    user_id: "u3",
    downloads: 987,
    average_rating: "4.0",
    total_reviews: 5,
    updated_at: ago(12),
    categories: ["Utilities"],
    tags: ["window"],
    cover_image_url: cover("#059669", "#84cc16", TILES),
    latest_version: { version: "1.1.2", body: "" },
    source_type: "Script",
  },
  {
    id: "item-3",
    name: "Clipboard History",
    card_description:
      "Keeps the last twenty copied texts and pastes any of them from a small menu.",
    user: { name: "Quill" },
    user_id: "u4",
    downloads: 2_400_000,
    average_rating: "4.25",
    total_reviews: 311,
    updated_at: ago(40),
    categories: ["Tools", "Utilities"],
    tags: ["clipboard"],
    cover_image_url: cover("#db2777", "#f97316", CLIPBOARD),
    latest_version: { version: "3.0.1", body: "" },
    source_type: "Script",
  },
  {
    id: "item-4",
    name: "Key Sequence Recorder",
    card_description: "Records a run of keys with its exact timing and plays it back on a hotkey.",
    user: { name: "dev-ren" },
    user_id: "u5",
    downloads: 1_530,
    average_rating: null,
    total_reviews: 0,
    updated_at: ago(400),
    categories: ["Automation"],
    tags: ["keyboard"],
    cover_image_url: null,
    latest_version: { version: "0.9.0", body: "" },
    source_type: "Script",
  },
];

const MY_SCRIPTS = [
  {
    id: "11111111-1111-4111-8111-111111111111",
    name: "Steady Autoclicker",
    body: BODY,
    enabled: false,
    state: null,
    imported_marketplace_item_id: "item-1",
    imported_marketplace_version: "2.0.0",
  },
  {
    id: "22222222-2222-4222-8222-222222222222",
    name: "Inventory sorter",
    body: 'Console.Log("sorting");',
    enabled: false,
    state: null,
  },
];

const SERVICE = {
  ...ONE_GLOBAL_PROFILE,
  "/scripts": MY_SCRIPTS,
  "/marketplace/categories": ["Automation", "Games", "Tools", "Utilities"].map((name) => ({
    id: name,
    name,
  })),
  "/marketplace/tags": ["clipboard", "hotkey", "keyboard", "mouse", "window"].map((name) => ({
    id: name,
    name,
  })),
  "/marketplace/items/item-1": ITEMS[0],
  "/marketplace/items/item-1/versions": [
    { version: "2.3.0", requires_state_wipe: false, created_at: ago(3) },
    { version: "2.0.0", requires_state_wipe: true, created_at: ago(45) },
    { version: "1.4.1", requires_state_wipe: false, created_at: ago(120) },
  ],
};

const REVIEWS = [
  { id: "r1", user: { name: "kit" }, rating: 5, body: "Does one thing and does it well." },
  { id: "r2", user: null, rating: 4, body: "Would like a random jitter option." },
];

// A script's page and an item's page load the editor's code; the grid goes without it.
async function open(path: string, scheme: "light" | "dark", withEditor = false): Promise<Page> {
  const page = await openPage(path, {
    scheme,
    withoutEditor: !withEditor,
    width: 1200,
    height: 820,
    service: SERVICE,
    // The lists come with their paging headers.
    prepare: (context) =>
      context.route(
        (url) => /\/marketplace\/items(\/[^/]+\/reviews)?$/.test(url.pathname),
        (route) => {
          const reviews = route.request().url().includes("/reviews");
          const list = reviews ? REVIEWS : ITEMS;
          return route.fulfill({
            json: list,
            headers: {
              "Current-Page": "1",
              "Page-Items": reviews ? "10" : "20",
              "Total-Pages": "1",
              "Total-Count": String(reviews ? 23 : list.length),
              "Access-Control-Allow-Origin": "*",
              "Access-Control-Expose-Headers": "Current-Page, Page-Items, Total-Pages, Total-Count",
            },
          });
        },
      ),
  });
  await waitForFrame(page);
  return page;
}

const shot = async (page: Page, name: string) => {
  const png = await page.getByTestId("content").screenshot({ animations: "disabled" });
  expect(compareWithKept(name, png).differingShare).toBeLessThanOrEqual(TOLERATED_SHARE);
};

const EDITOR_TIMEOUT_MS = 120_000;

describe.each(["light", "dark"] as const)("the marketplace, %s", (scheme) => {
  it("the grid beside the filters", async () => {
    const page = await open("/marketplace", scheme);
    await page.getByText("4 items").waitFor();
    await page.getByText("Steady Autoclicker").waitFor();
    await page.getByRole("button", { name: "Automation" }).waitFor();
    // every cover drawn before the picture
    await page.waitForFunction(() =>
      [...document.querySelectorAll("img")].every((i) => i.complete && i.naturalWidth > 0),
    );
    await shot(page, `marketplace-grid-${scheme}`);
  });

  it(
    "an item's page",
    async () => {
      const page = await open("/marketplace/item-1", scheme, true);
      await page.getByRole("heading", { name: "Steady Autoclicker" }).waitFor();
      await page.getByText("Version history (3)").waitFor();
      await page.getByText("Would like a random jitter option.").waitFor();
      await page.locator(".monaco-editor .view-lines").waitFor({ timeout: EDITOR_TIMEOUT_MS });
      await tokenized(page, "Console");
      await hideEditorScrollbars(page);
      await page.waitForFunction(() =>
        [...document.querySelectorAll("img")].every((i) => i.complete && i.naturalWidth > 0),
      );
      await shot(page, `marketplace-item-${scheme}`);
      // the lower half: the code, the versions and the reviews
      await page
        .getByRole("heading", { name: "Code Preview" })
        .evaluate((h) => h.scrollIntoView({ block: "start" }));
      await shot(page, `marketplace-item-lower-${scheme}`);
    },
    EDITOR_TIMEOUT_MS,
  );

  it("an imported script's overview with a newer version", async () => {
    const page = await open("/scripts", scheme, true);
    await page.getByRole("button", { name: /Steady Autoclicker/ }).click();
    await page.getByText("Newer version available").waitFor();
    await page.getByText("v2.3.0").first().waitFor();
    await shot(page, `marketplace-imported-script-${scheme}`);
  });

  it("the publish dialog", async () => {
    const page = await open("/scripts", scheme, true);
    await page.getByRole("button", { name: "Inventory sorter" }).click();
    await page.getByRole("button", { name: "Publish to Marketplace" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("group", { name: "Categories" }).waitFor();
    await dialog.getByLabel("Title", { exact: true }).fill("Inventory sorter");
    await dialog.getByLabel("Card blurb").fill("Sorts the bag by kind and rarity with one key.");
    await dialog
      .getByLabel("Full description")
      .fill("## What it does\n\n- Sorts by **kind**, then rarity\n- Runs on `F8`");
    await dialog.getByRole("button", { name: "Tools" }).click();
    await dialog.getByRole("button", { name: "keyboard" }).click();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    // the dialog's top: the texts and the live preview
    await dialog.getByText("Live preview").evaluate((el) => el.scrollIntoView({ block: "end" }));
    await dialog
      .getByLabel("Title", { exact: true })
      .evaluate((el) => el.scrollIntoView({ block: "nearest" }));
    const png = await page.screenshot({ animations: "disabled" });
    expect(
      compareWithKept(`marketplace-publish-${scheme}`, png).differingShare,
    ).toBeLessThanOrEqual(TOLERATED_SHARE);
  });
});
