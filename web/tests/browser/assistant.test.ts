// The assistant panel in the built interface beside the real editor: a kept conversation with a
// tool group and a code block, as a picture in both themes; and a whole turn against scripted
// event streams: the model reads the script, asks for an edit, the user applies it and the
// editor holds it.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  ONE_GLOBAL_PROFILE,
  openPage,
  waitForFrame,
  withBrowser,
  type OpenOptions,
} from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser();

const SCRIPT = {
  id: "44444444-4444-4444-8444-444444444444",
  name: "Clicker",
  body: 'Console.Log("click once");\n',
  enabled: false,
  state: null,
};
const CHATS = `/chats/scripts/${SCRIPT.id}/chats`;
// A reset time already past reads "< 1m" at any hour, so the picture does not age.
const USAGE = { used: 4200, limit: 20000, remaining: 15800, reset_at: 0 };

const tool = (id: string, name: string, input: object, result: string) => [
  {
    id: `${id}-a`,
    role: "assistant",
    content: [{ type: "tool_use", id, name, input }],
    condensed: false,
    is_summary: false,
    script_snapshot: null,
  },
  {
    id: `${id}-r`,
    role: "user",
    content: [{ type: "tool_result", tool_use_id: id, content: result }],
    condensed: false,
    is_summary: false,
    script_snapshot: null,
  },
];

const CONVERSATION = [
  {
    id: "m1",
    role: "user",
    content: "Make it click twice and log each click.",
    condensed: false,
    is_summary: false,
    script_snapshot: SCRIPT.body,
  },
  ...tool("t1", "get_full_script", {}, '   1| Console.Log("click once");\n\ndocument_version: 1'),
  ...tool("t2", "get_console_logs", { limit: 20 }, "12:04:55.120 click once"),
  {
    id: "m2",
    role: "assistant",
    content: [
      {
        type: "text",
        text: "Checking the loop.",
        provider_metadata: { google: { is_thought: true, thinking_duration_ms: 1600 } },
      },
      {
        type: "text",
        text: "Here is a version that clicks **twice**:\n\n```js\nfor (let i = 1; i <= 2; i++) {\n  Mouse.Click();\n  Console.Log(`click ${i}`);\n}\n```\n\nSee [the docs](https://docs.quorvanel.example/docs/).",
      },
    ],
    condensed: false,
    is_summary: false,
    script_snapshot: null,
  },
];

async function open(
  scheme: "light" | "dark",
  extra: Record<string, unknown> = {},
  storage?: Record<string, string>,
  prepare?: OpenOptions["prepare"],
): Promise<Page> {
  const page = await openPage(`/scripts?select=${SCRIPT.id}`, {
    scheme,
    width: 1280,
    height: 900,
    storage,
    service: { ...ONE_GLOBAL_PROFILE, "/scripts": [SCRIPT], "/ai/usage": USAGE, ...extra },
    prepare: async (context) => {
      await context.addInitScript(() => {
        const before = window.__quorvanelFakeSetup;
        window.__quorvanelFakeSetup = (fake) => {
          before?.(fake);
          fake.handle(
            "get_api_type_definitions",
            () => "declare namespace Console { function Log(v: unknown): void; }",
          );
          fake.handle("get_script_logs", () => []);
        };
      });
      await prepare?.(context);
    },
  });
  await waitForFrame(page);
  await page.getByRole("tab", { name: "Editor" }).click();
  await page.locator(".monaco-editor .view-lines").waitFor();
  return page;
}

describe.each(["light", "dark"] as const)("the assistant panel, %s", (scheme) => {
  it("a conversation with a tool group and a code block", async () => {
    const page = await open(scheme, {
      [CHATS]: {
        chat_sessions: [
          {
            id: "c1",
            title: "Make it click twice and log each click.",
            created_at: "2026-01-01T00:00:00Z",
          },
        ],
      },
      [`${CHATS}/c1`]: { chat_messages: CONVERSATION, has_more: false },
    });
    const panel = page.getByRole("region", { name: "Assistant" });
    await panel.getByText("2 tools used").waitFor();
    await panel.getByText("Thought for 2s").waitFor();
    await panel.getByRole("button", { name: "Replace script" }).waitFor();
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const png = await panel.screenshot({ animations: "disabled" });
    expect(
      compareWithKept(`assistant-conversation-${scheme}`, png).differingShare,
    ).toBeLessThanOrEqual(TOLERATED_SHARE);
  }, 90_000);
});

const sse = (result: object) =>
  `event: status\ndata: {"message":"Working…"}\n\nevent: done\ndata: ${JSON.stringify(result)}\n\n`;
const calls = (id: string, name: string, input: object) => ({
  kind: "tool_use",
  assistant_message: { role: "assistant", content: [{ type: "tool_use", id, name, input }] },
  tool_calls: [{ id, name, input }],
  usage: USAGE,
});

/**
 * Answers the assistant's calls of the service: each exchange with the next scripted result,
 * the chat routes as an empty history; `requests` gets each exchange's body, `saved` each
 * message the panel keeps in the chat.
 */
function scriptedService(
  answers: object[],
  requests: { messages: { role: string; content: unknown }[] }[],
  saved: { role: string; content: unknown }[] = [],
): OpenOptions["prepare"] {
  return (context) =>
    context.route(
      (url) => url.pathname.endsWith("/ai/script-chat") || url.pathname.startsWith(CHATS),
      async (route) => {
        const req = route.request();
        const path = new URL(req.url()).pathname;
        if (path.endsWith("/ai/script-chat")) {
          requests.push(req.postDataJSON());
          return route.fulfill({
            status: 200,
            headers: { "Content-Type": "text/event-stream" },
            body: sse(answers[requests.length - 1]!),
          });
        }
        if (req.method() === "POST" && path === CHATS)
          return route.fulfill({
            status: 201,
            json: { chat_session: { id: "c9", title: "x", created_at: "2026-01-01T00:00:00Z" } },
          });
        if (req.method() === "POST") {
          const body = req.postDataJSON() as { messages?: { role: string; content: unknown }[] };
          saved.push(...(body.messages ?? []));
          return route.fulfill({ status: 201, json: {} });
        }
        return route.fulfill({
          json: path === CHATS ? { chat_sessions: [] } : { chat_messages: [], has_more: false },
        });
      },
    );
}

/** The panel with auto-apply off, asked for a change, with the edit's confirmation open. */
async function askUntilConfirmation(
  answers: object[],
  requests: { messages: { role: string; content: unknown }[] }[],
  saved?: { role: string; content: unknown }[],
) {
  const page = await open(
    "light",
    { [CHATS]: { chat_sessions: [] } },
    { "quorvanel.scriptAssistant.autoApplyAiEdits": "false" },
    scriptedService(answers, requests, saved),
  );
  const panel = page.getByRole("region", { name: "Assistant" });
  const input = panel.getByRole("textbox");
  await input.fill("Make it say click twice");
  await input.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Apply AI script edit?" });
  await dialog.waitFor();
  return { page, panel, dialog };
}

// The editor draws blanks as no-break spaces.
const editorText = async (page: Page) =>
  (await page.locator(".monaco-editor .view-lines").innerText()).replace(/\u00a0/g, " ");

describe("a turn in the panel", () => {
  it("reads the script, asks to apply an edit, and Apply puts it in the editor", async () => {
    const requests: { messages: { role: string; content: unknown }[] }[] = [];
    const answers = [
      calls("c1", "get_full_script", {}),
      calls("c2", "apply_script_edit", { old_text: '"click once"', new_text: '"click twice"' }),
      {
        kind: "message",
        assistant_message: {
          role: "assistant",
          content: [{ type: "text", text: "Done — it now logs **click twice**." }],
        },
        tool_calls: [],
        usage: USAGE,
      },
    ];
    const { page, panel, dialog } = await askUntilConfirmation(answers, requests);
    await dialog.getByRole("button", { name: "Apply" }).click();
    await panel.getByText("it now logs").waitFor();
    await expect.poll(() => editorText(page)).toContain('Console.Log("click twice");');
    // The tool results went back with the ids of their calls.
    const results = requests
      .slice(1)
      .map((r) => r.messages.at(-1)!.content as { tool_use_id: string; content: string }[]);
    expect(results.map((r) => r[0]!.tool_use_id)).toEqual(["c1", "c2"]);
    expect(results[0]![0]!.content).toContain('1| Console.Log("click once");');
  }, 90_000);

  it("Stop in the edit confirmation ends the turn and answers the edit as skipped", async () => {
    const requests: { messages: { role: string; content: unknown }[] }[] = [];
    const saved: { role: string; content: unknown }[] = [];
    const answers = [
      calls("c1", "apply_script_edit", { old_text: '"click once"', new_text: '"click twice"' }),
    ];
    const { page, panel, dialog } = await askUntilConfirmation(answers, requests, saved);
    // A pointer's click: the dialog is modal, so only what it holds can be reached.
    await dialog.getByRole("button", { name: "Stop" }).click();
    await dialog.waitFor({ state: "detached" });
    await panel.getByRole("button", { name: "Send" }).waitFor();
    await expect
      .poll(() =>
        saved
          .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
          .filter((b: { type?: string }) => b.type === "tool_result"),
      )
      .toEqual([
        { type: "tool_result", tool_use_id: "c1", content: "User skipped applying this edit." },
      ]);
    expect(await editorText(page)).toContain('Console.Log("click once");');
    // The stopped turn asks the model nothing more.
    expect(requests).toHaveLength(1);
  }, 90_000);
});

describe.each(["light", "dark"] as const)("the panel with a suggested edit, %s", (scheme) => {
  it("the bar above the chat keeps its title whole in the narrow panel", async () => {
    const requests: { messages: { role: string; content: unknown }[] }[] = [];
    const answers = [
      calls("c1", "apply_workspace_edit", {
        edits: [
          {
            start_line: 1,
            start_column: 1,
            end_line: 1,
            end_column: 99,
            new_text: 'Console.Log("click twice");',
            intent: "Click twice",
          },
        ],
      }),
      {
        kind: "message",
        assistant_message: {
          role: "assistant",
          content: [{ type: "text", text: "I changed the log line; accept it in the bar." }],
        },
        tool_calls: [],
        usage: USAGE,
      },
    ];
    const page = await open(
      scheme,
      { [CHATS]: { chat_sessions: [] } },
      { "quorvanel.scriptAssistant.autoApplyAiEdits": "false" },
      scriptedService(answers, requests),
    );
    const panel = page.getByRole("region", { name: "Assistant" });
    const input = panel.getByRole("textbox");
    await input.fill("Make it click twice");
    await input.press("Enter");
    await panel.getByText("accept it in the bar").waitFor();
    // Its buttons wrap to a second line rather than cut "Suggested edits".
    const title = panel.getByText("Suggested edits", { exact: true });
    expect(await title.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const png = await panel.screenshot({ animations: "disabled" });
    expect(
      compareWithKept(`assistant-suggested-edit-${scheme}`, png).differingShare,
    ).toBeLessThanOrEqual(TOLERATED_SHARE);
    // The settings menu closes on Escape.
    await panel.getByRole("button", { name: "Assistant settings" }).click();
    await panel.getByRole("dialog", { name: "Assistant settings" }).waitFor();
    await page.keyboard.press("Escape");
    await panel.getByRole("dialog", { name: "Assistant settings" }).waitFor({ state: "detached" });
  }, 90_000);
});
