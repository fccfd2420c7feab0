// The scripts page in the built interface: the list, the overview with a running script's
// panel, and the editor tab, each kept as a picture in both themes.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { ONE_GLOBAL_PROFILE, openPage, waitForFrame, withBrowser } from "./harness";
import { hideEditorScrollbars, tokenized } from "./editorHarness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser();

const SCRIPTS = [
  {
    id: "11111111-1111-4111-8111-111111111111",
    name: "Farm helper",
    body: 'const tabs = UI.AddTabGroup();\r\nConsole.Log("ready");',
    enabled: true,
    state: null,
  },
  {
    id: "22222222-2222-4222-8222-222222222222",
    name: "Hotkey listener",
    body: 'Hotkey.Register("Ctrl+Shift+H", () => {\r\n  Console.Log("Hotkey pressed!");\r\n});',
    enabled: false,
    state: null,
  },
  {
    id: "33333333-3333-4333-8333-333333333333",
    name: null,
    body: null,
    enabled: false,
    state: null,
  },
];

const PANEL = [
  {
    type: "TabGroup",
    id: "_n0",
    children: [
      {
        type: "Tab",
        id: "_n1",
        label: "Inputs",
        children: [
          { type: "Toggle", id: "opt_enabled", label: "Enable Script", checked: true },
          { type: "Slider", id: "opt_speed", label: "Speed", value: 42, min: 1, max: 100 },
          { type: "TextInput", id: "opt_name", label: "Character Name", value: "Player1" },
          {
            type: "Dropdown",
            id: "opt_mode",
            label: "Run Mode",
            options: ["Aggressive", "Defensive", "Passive"],
            value: "Defensive",
          },
        ],
      },
      { type: "Tab", id: "_n2", label: "Macro Tools", children: [] },
      { type: "Tab", id: "_n3", label: "Data", children: [] },
    ],
  },
  {
    type: "Row",
    id: "_n9",
    children: [
      { type: "Button", id: "_n10", label: "Run once" },
      { type: "Text", id: "_n11", label: "Last run: 12:04:55" },
    ],
  },
];

// A selected script's page loads the editor's code with its tabs; the bare list goes without it.
async function open(
  scheme: "light" | "dark",
  withEditor = false,
  size: { width?: number; height?: number } = { width: 1200, height: 760 },
): Promise<Page> {
  const page = await openPage("/scripts", {
    scheme,
    withoutEditor: !withEditor,
    ...size,
    service: { ...ONE_GLOBAL_PROFILE, "/scripts": SCRIPTS },
    prepare: (context) =>
      context.addInitScript(
        ({ panel, running }) => {
          const before = window.__quorvanelFakeSetup;
          window.__quorvanelFakeSetup = (fake) => {
            before?.(fake);
            fake.handle("get_running_script_ids", () => [running]);
            fake.handle("get_script_ui", ({ scriptId }) => (scriptId === running ? panel : []));
            fake.handle("get_script_logs", () => [
              { log_type: "Info" as const, timestamp: "12:04:55.120", message: "ready" },
              {
                log_type: "Warning" as const,
                timestamp: "12:04:56.002",
                message: "speed above 40",
              },
              {
                log_type: "Error" as const,
                timestamp: "12:04:57.310",
                message: "window not found",
              },
            ]);
          };
        },
        { panel: PANEL, running: SCRIPTS[0]!.id },
      ),
  });
  await waitForFrame(page);
  await page.getByRole("button", { name: "Farm helper" }).waitFor();
  return page;
}

const shot = async (page: Page, name: string) => {
  const png = await page.getByTestId("content").screenshot({ animations: "disabled" });
  expect(compareWithKept(name, png).differingShare).toBeLessThanOrEqual(TOLERATED_SHARE);
};

// The code editor's first start is slow on a machine whose cores are all busy.
const EDITOR_TIMEOUT_MS = 120_000;

describe.each(["light", "dark"] as const)("the scripts page, %s", (scheme) => {
  it("the list beside the empty detail", async () => {
    const page = await open(scheme);
    await page.getByText("Select a script or create a new one").waitFor();
    await shot(page, `scripts-list-${scheme}`);
  });

  it("the overview of a running script with its panel", async () => {
    const page = await open(scheme, true);
    await page.getByRole("button", { name: "Farm helper" }).click();
    await page.getByText("Script Controls").waitFor();
    await page.getByText("Character Name").waitFor();
    await shot(page, `scripts-overview-${scheme}`);
  });

  it("keeps every toolbar button in its place between the tabs", async () => {
    const page = await open(scheme, true);
    await page.getByRole("button", { name: "Hotkey listener" }).click();
    // The detail's header: the list's rows have start buttons of their own.
    const header = page.locator("header", { has: page.getByRole("tablist") });
    const places = async () => {
      const out: Record<string, number> = {};
      for (const name of ["Delete script", "Publish to Marketplace", "Start script"]) {
        const box = await header.getByRole("button", { name, exact: true }).boundingBox();
        out[name] = Math.round(box!.x);
      }
      return out;
    };
    await page.getByRole("tab", { name: "Overview" }).click();
    const overview = await places();
    await page.getByRole("tab", { name: "Editor" }).click();
    await header.getByRole("button", { name: "Save script" }).waitFor();
    expect(await places()).toEqual(overview);
  });

  it(
    "the editor tab with the output below, at the window's first size",
    async () => {
      // The window opens at 1100 x 700: the editor must have room there.
      const page = await open(scheme, true, {});
      await page.getByRole("button", { name: "Hotkey listener" }).click();
      await page.getByRole("tab", { name: "Editor" }).click();
      await page.locator(".monaco-editor .view-lines").waitFor({ timeout: EDITOR_TIMEOUT_MS });
      await page.getByText("window not found").waitFor();
      await tokenized(page, "Console");
      const editor = await page.locator(".monaco-editor").boundingBox();
      expect(editor!.height).toBeGreaterThanOrEqual(360);
      await hideEditorScrollbars(page);
      // the caret blinks: keep it out of the picture
      await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await shot(page, `scripts-editor-${scheme}`);
    },
    EDITOR_TIMEOUT_MS,
  );
});

describe("the script editor", () => {
  it(
    "lets Ctrl+K open the command palette while the editor has the focus",
    async () => {
      const page = await open("light", true);
      await page.getByRole("button", { name: "Hotkey listener" }).click();
      await page.getByRole("tab", { name: "Editor" }).click();
      const lines = page.locator(".monaco-editor .view-lines");
      await lines.waitFor({ timeout: EDITOR_TIMEOUT_MS });
      await lines.click();
      await page.waitForFunction(() =>
        document.activeElement?.closest(".monaco-editor") ? true : false,
      );
      await page.keyboard.press("Control+k");
      await page.getByTestId("command-palette").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("command-palette").waitFor({ state: "detached" });
      // The editor got no "k": its text is the script's own.
      const text = await page.evaluate(() =>
        [...document.querySelectorAll(".monaco-editor .view-line")]
          .map((l) => l.textContent)
          .join("\n"),
      );
      expect(text).not.toMatch(/k\s*$/);
    },
    EDITOR_TIMEOUT_MS,
  );
});

describe("the script list", () => {
  it("shows a cut-off name whole on hover", async () => {
    const long =
      "Farm helper for the northern fields with every crop rotation and the weekly market";
    const page = await openPage("/scripts", {
      withoutEditor: true,
      width: 1200,
      height: 760,
      service: {
        ...ONE_GLOBAL_PROFILE,
        "/scripts": [
          { ...SCRIPTS[0]!, name: long },
          { ...SCRIPTS[1]!, name: "Short" },
        ],
      },
    });
    await waitForFrame(page);
    const names = page.getByTestId("script-row-name");
    await names.first().waitFor();
    await names.first().hover();
    await page.getByRole("tooltip").filter({ hasText: long }).first().waitFor();
    // A name that fits keeps its tooltip closed: the trigger never leaves "closed".
    await names.nth(1).hover();
    await page.getByRole("tooltip").waitFor({ state: "detached" });
    expect(await names.nth(1).getAttribute("data-state")).toBe("closed");
  });
});

// The panel's text field against a script whose echo of each change comes only after the
// user's next keystroke, as on a busy machine: every keystroke stays.
describe("the panel's text field with late echoes", () => {
  const FIELD = { type: "TextInput", id: "opt_name", label: "Character Name", value: "" };

  async function openLagging(): Promise<Page> {
    const page = await openPage("/scripts", {
      width: 1200,
      height: 760,
      service: { ...ONE_GLOBAL_PROFILE, "/scripts": SCRIPTS },
      prepare: (context) =>
        context.addInitScript(
          ({ field, running }) => {
            const before = window.__quorvanelFakeSetup;
            window.__quorvanelFakeSetup = (fake) => {
              before?.(fake);
              const tree = (value: string) => [{ ...field, value }];
              let last: string | null = null;
              const echo = (value: string) => fake.emit("script-ui-update", [running, tree(value)]);
              (window as unknown as { __flushEcho: () => void }).__flushEcho = () => {
                if (last !== null) echo(last);
              };
              fake.handle("get_running_script_ids", () => [running]);
              fake.handle("get_script_ui", ({ scriptId }) =>
                scriptId === running ? tree("") : [],
              );
              fake.handle("script_ui_action", ({ value }) => {
                // The echo of the change before this one.
                if (last !== null) echo(last);
                last = JSON.parse(String(value)) as string;
                return null;
              });
            };
          },
          { field: FIELD, running: SCRIPTS[0]!.id },
        ),
    });
    await waitForFrame(page);
    // Bounds for a machine whose every core is busy, where a page settles slowly.
    const slow = { timeout: 90_000 };
    await page.getByRole("button", { name: "Farm helper" }).click(slow);
    await page.getByText("Script Controls").waitFor(slow);
    await page.getByLabel("Character Name").waitFor(slow);
    return page;
  }

  it.each([
    ["a burst of twenty letters", "abcdefghijklmnopqrst"],
    ["a slowly typed word", "slowly"],
  ])("%s arrives whole", async (_what, text) => {
    const page = await openLagging();
    const field = page.getByLabel("Character Name");
    await field.click({ timeout: 90_000 });
    await page.keyboard.type(text);
    await expect.poll(() => field.inputValue()).toBe(text);
    await page.evaluate(() => (window as unknown as { __flushEcho: () => void }).__flushEcho());
    await expect.poll(() => field.inputValue()).toBe(text);
  });
});
