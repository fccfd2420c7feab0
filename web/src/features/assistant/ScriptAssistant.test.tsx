import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createRef } from "react";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  chatsService,
  RateLimitError,
  setChatsService,
  type ChatMessage,
  type ChatsService,
  type ExchangeRequest,
  type ExchangeResult,
} from "@/api/chats";
import { ApiError } from "@/api/client";
import { QUERY_DEFAULTS } from "@/api/queryClient";
import { useFakeBridge } from "@/bridge";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { ScriptEditorHandle } from "@/features/scripts/editor/handle";
import { chooseOption } from "@/test/selectMenu";
import { setAutoApplyAiEdits } from "./engine";
import { memoryEditor } from "./engine/testing/memoryEditor";
import { ScriptAssistant, type ScriptAssistantHandle } from "./ScriptAssistant";

const toasts = vi.hoisted(() => ({
  error: [] as string[],
  info: [] as string[],
  success: [] as string[],
}));
vi.mock("sonner", () => ({
  toast: {
    error: (m: string) => toasts.error.push(m),
    info: (m: string) => toasts.info.push(m),
    success: (m: string) => toasts.success.push(m),
  },
}));

// The parser's wasm is served by the page; these tests do not parse.
vi.mock("./engine", async (original) => ({
  ...(await original<object>()),
  initScriptParser: () => Promise.resolve(),
}));

const realService = chatsService;
afterAll(() => setChatsService(realService));

type Exchange = (request: ExchangeRequest, signal: AbortSignal) => Promise<ExchangeResult>;
interface Rig {
  exchanges: Exchange[];
  requests: ExchangeRequest[];
  appended: (ChatMessage & { turn_id: string })[];
  created: (string | null)[];
  pages: { before?: string }[];
  service: ChatsService;
}

const message = (text: string): ExchangeResult => ({
  kind: "message",
  assistant_message: { role: "assistant", content: [{ type: "text", text }] },
  tool_calls: [],
});
const usage = {
  used: 10,
  limit: 100,
  remaining: 90,
  reset_at: Math.floor(Date.now() / 1000) + 1800,
};

function rig(
  options: {
    chats?: { id: string; title: string | null; created_at: string }[];
    history?: (before?: string, chatId?: string) => { messages: ChatMessage[]; has_more: boolean };
  } = {},
): Rig {
  const r: Rig = {
    exchanges: [],
    requests: [],
    appended: [],
    created: [],
    pages: [],
    service: {
      scriptChatExchange: async (request, signal) => {
        r.requests.push(structuredClone(request));
        const next = r.exchanges.shift();
        if (!next) throw new Error("no exchange scripted");
        return next(request, signal);
      },
      getAiUsage: async () => usage,
      getChatSessions: async () => options.chats ?? [],
      createChatSession: async (_s, title) => (
        r.created.push(title),
        { id: "new-chat", title, created_at: "2026-01-01T00:00:00Z" }
      ),
      getChatMessages: async (_s, chatId, { before }) => (
        r.pages.push({ before }),
        options.history?.(before, chatId) ?? { messages: [], has_more: false }
      ),
      appendChatMessages: async (_s, _c, messages) => void r.appended.push(...messages),
      deleteChatSession: async () => undefined,
      deleteChatMessagesFrom: async () => undefined,
      condenseSession: async () => ({
        summary_message: { role: "assistant", content: "sum" },
        condensed_count: 0,
      }),
    },
  };
  setChatsService(r.service);
  return r;
}

function mount(text = "Console.Log(1)\n") {
  const ed = memoryEditor(text);
  const handle = Object.assign(ed, {
    getSelection: () => ({ text: "", startLine: 1, endLine: 1 }),
    insertAtCursor: () => {},
    replaceSelection: () => {},
    replaceAll: (t: string) => ed.setValue(t),
  }) as unknown as ScriptEditorHandle;
  const editorRef = { current: handle };
  const panel = createRef<ScriptAssistantHandle>();
  // A fresh cache per panel, with the application's own defaults.
  const queryClient = new QueryClient({
    defaultOptions: { queries: { ...QUERY_DEFAULTS, retryDelay: 0 } },
  });
  const view = render(
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <ScriptAssistant
          ref={panel}
          scriptId="s1"
          scriptName="Clicker"
          apiTypeDefinitions="declare const Console: unknown;"
          currentBody={text}
          editorRef={editorRef}
          persistedState={null}
        />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return { ed, panel, unmount: view.unmount };
}

const box = () => screen.getByRole("textbox") as HTMLTextAreaElement;
async function say(text: string) {
  await waitFor(() => expect(box()).not.toBeDisabled());
  fireEvent.change(box(), { target: { value: text } });
  fireEvent.keyDown(box(), { key: "Enter" });
}

beforeEach(() => {
  useFakeBridge();
  toasts.error.length = toasts.info.length = toasts.success.length = 0;
  setAutoApplyAiEdits(true);
});

describe("a turn", () => {
  it("a first message of 60 characters makes a chat titled with 50 and ...; the answer is shown and kept", async () => {
    const r = rig();
    r.exchanges.push(async () => message("Sure — **done**."));
    mount();
    const text = "Make the clicker press the button twice instead of once, pls";
    expect(text).toHaveLength(60);
    await say(text);
    await screen.findByText("done");
    expect(r.created).toEqual([text.slice(0, 50) + "..."]);
    expect(r.requests[0]!.session_id).toBe("new-chat");
    expect(r.requests[0]!.messages.at(-1)).toEqual({
      role: "user",
      content: text,
      condensed: false,
      is_summary: false,
    });
    await waitFor(() => expect(r.appended.map((m) => m.role)).toEqual(["user", "assistant"]));
    expect(r.appended[0]!.script_snapshot).toBe("Console.Log(1)\n");
    expect(new Set(r.appended.map((m) => m.turn_id)).size).toBe(2);
  });

  it("the chat the first turn makes opens no history under the answer", async () => {
    const r = rig();
    r.exchanges.push(async () => message("Sure — **done**."));
    mount();
    await say("Press it twice");
    await screen.findByText("done");
    await waitFor(() => expect(r.appended).toHaveLength(2));
    expect(r.pages).toEqual([]);
    expect(screen.getByText("done")).toBeInTheDocument();
  });

  it("the version notice goes once to a chat last used with another version", async () => {
    window.localStorage.setItem("qv-chat-version:c1", "3.3.12");
    const r = rig({ chats: [{ id: "c1", title: "old", created_at: "2026-01-01T00:00:00Z" }] });
    r.exchanges.push(
      async () => message("one"),
      async () => message("two"),
    );
    mount();
    await waitFor(() => expect(r.pages).toHaveLength(1));
    await say("first");
    await screen.findByText("one");
    await say("second");
    await screen.findByText("two");
    const notice = r.requests[0]!.messages[0]!;
    expect(notice.content).toMatch(
      /^\[Notice: The Quorvanel scripting API was updated from v3\.3\.12 to v3\.3\.13\./,
    );
    expect(r.requests[0]!.messages).toHaveLength(2);
    expect(
      r.requests[1]!.messages.some(
        (m) => typeof m.content === "string" && m.content.startsWith("[Notice"),
      ),
    ).toBe(false);
    expect(window.localStorage.getItem("qv-chat-version:c1")).toBe("3.3.13");
    expect(
      r.appended.some((m) => typeof m.content === "string" && m.content.startsWith("[Notice")),
    ).toBe(false);
  });

  it("a 429 shows its text, fills the hourly meter and disables the input at 0", async () => {
    const r = rig();
    r.exchanges.push(async () => {
      throw new RateLimitError("Hourly budget used up", {
        used: 100,
        limit: 100,
        remaining: 0,
        reset_at: 0,
      });
    });
    mount();
    await say("hello");
    await waitFor(() => expect(toasts.error).toEqual(["Hourly budget used up"]));
    expect(box()).toBeDisabled();
    expect(box()).toHaveAttribute("placeholder", "Usage limit reached — resets soon");
    expect(screen.getByTestId("hourly-meter")).toHaveTextContent("Hourly 100%");
    expect(screen.getByTestId("hourly-meter")).toHaveTextContent("resets < 1m");
    expect(screen.queryByTestId("assistant-message")).toBeNull();
  });

  it("without a model the 503's how-to is shown once in the panel and the input waits", async () => {
    const r = rig();
    r.exchanges.push(async () => {
      throw new ApiError(
        503,
        "The script assistant has no model configured. Set QV_ASSISTANT_URL ...",
      );
    });
    mount();
    await say("hello");
    expect(await screen.findByRole("alert")).toHaveTextContent("Set QV_ASSISTANT_URL");
    expect(toasts.error).toEqual([]);
    expect(box()).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(box()).not.toBeDisabled();
  });

  it("a service error whose text says abort is still shown; only the Stop button is silent", async () => {
    const r = rig();
    r.exchanges.push(async () => {
      throw new ApiError(502, "The model aborted the request");
    });
    mount();
    await say("hello");
    await waitFor(() => expect(toasts.error).toEqual(["The model aborted the request"]));
  });

  it("Stop during an edit confirmation answers the tool as skipped, changes nothing and shows no error", async () => {
    setAutoApplyAiEdits(false);
    const r = rig();
    r.exchanges.push(async () => ({
      kind: "tool_use",
      assistant_message: {
        role: "assistant",
        content: [
          {
            type: "tool_use",
            id: "c1",
            name: "apply_script_edit",
            input: { old_text: "1", new_text: "2" },
          },
        ],
      },
      tool_calls: [
        { id: "c1", name: "apply_script_edit", input: { old_text: "1", new_text: "2" } },
      ],
    }));
    // The next exchange sees the stopped turn; its failure text says nothing of an abort.
    r.exchanges.push(async (_req, signal) => {
      if (signal.aborted) throw new Error("request cancelled");
      return message("never");
    });
    const { ed } = mount();
    await say("change it");
    await screen.findByText("Apply AI script edit?");
    // The confirmation is modal and hides the panel: the turn is stopped from the dialog.
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Stop" }));
    await waitFor(() =>
      expect(
        r.appended.some(
          (m) => Array.isArray(m.content) && m.content.some((b) => b.type === "tool_result"),
        ),
      ).toBe(true),
    );
    const results = r.appended
      .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .filter((b) => b.type === "tool_result");
    expect(results).toEqual([
      { type: "tool_result", tool_use_id: "c1", content: "User skipped applying this edit." },
    ]);
    expect(ed.getValue()).toBe("Console.Log(1)\n");
    await waitFor(() => expect(box()).not.toBeDisabled());
    expect(toasts.error).toEqual([]);
    expect(screen.queryByText("Apply AI script edit?")).toBeNull();
  });
});

const toolTurn = (id: string, name: string, input: unknown): ExchangeResult => ({
  kind: "tool_use",
  assistant_message: { role: "assistant", content: [{ type: "tool_use", id, name, input }] },
  tool_calls: [{ id, name, input }],
});
const resultsSent = (r: Rig) =>
  r.appended
    .flatMap((m) => (Array.isArray(m.content) ? m.content : []))
    .filter((b) => b.type === "tool_result");

describe("the model's run of the script", () => {
  it.each([
    ["Run script", [{ scriptId: "s1", scriptBody: "Console.Log(1)\n" }], /^Restarted/],
    ["Don't run", [], /^Not started: the user chose not to run the script\.$/],
  ])("waits for the user in the chat; %s decides", async (button, expected, result) => {
    const fake = useFakeBridge();
    const started: unknown[] = [];
    fake.handle("stop_script", () => null);
    fake.handle("run_script", (args) => (started.push(args), null));
    const r = rig();
    r.exchanges.push(async () => toolTurn("r1", "run_script", {}));
    r.exchanges.push(async () => message("ran it"));
    mount();
    await say("run it");
    const question = await screen.findByTestId("run-question");
    // The tool waits: its line spins instead of saying it has no result.
    const line = screen.getAllByTestId("tool-line").at(-1)!;
    expect(within(line).getByLabelText("running")).toBeInTheDocument();
    expect(within(line).queryByLabelText("no result")).toBeNull();
    expect(started).toEqual([]);
    fireEvent.click(within(question).getByRole("button", { name: button }));
    await screen.findByText("ran it");
    expect(started).toEqual(expected);
    expect(resultsSent(r)[0]!.content).toMatch(result);
    expect(screen.queryByTestId("run-question")).toBeNull();
  });
});

describe("guards of pending edits", () => {
  const edit = {
    document_version: 0,
    edits: [{ start_line: 1, start_column: 13, end_line: 1, end_column: 14, new_text: "2" }],
  };
  async function withPendingEdit(options: Parameters<typeof rig>[0] = {}) {
    setAutoApplyAiEdits(false);
    const r = rig(options);
    const mounted = mount();
    r.exchanges.push(async () =>
      toolTurn("e1", "apply_workspace_edit", {
        ...edit,
        document_version: mounted.ed.getDocumentVersion(),
      }),
    );
    r.exchanges.push(async () => message("edited"));
    await say("change it");
    await screen.findByText("edited");
    await screen.findByText("Suggested edits");
    expect(mounted.ed.getValue()).toBe("Console.Log(2)\n");
    return { r, ...mounted };
  }

  it("New chat asks first: Stay keeps all, Discard Edits rejects them and goes on", async () => {
    const { ed } = await withPendingEdit();
    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("Pending AI Edits");
    expect(dialog).toHaveTextContent(
      "You have 1 pending AI edit. What would you like to do before switching?",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Stay Here" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText("edited")).toBeInTheDocument();
    expect(ed.getValue()).toBe("Console.Log(2)\n");

    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    fireEvent.click(
      within(await screen.findByRole("dialog")).getByRole("button", { name: "Discard Edits" }),
    );
    await waitFor(() => expect(screen.queryByText("edited")).toBeNull());
    expect(ed.getValue()).toBe("Console.Log(1)\n");
  });

  it("Revert asks first: Cancel changes nothing, Revert Anyway discards the batch and reverts", async () => {
    const { ed } = await withPendingEdit({
      chats: [{ id: "c1", title: "t", created_at: "2026-01-01T00:00:00Z" }],
      history: () => ({
        messages: [
          { id: "u1", role: "user", content: "before", script_snapshot: "Old()\n" },
          { id: "a1", role: "assistant", content: "ok" },
        ],
        has_more: false,
      }),
    });
    const revert = () =>
      fireEvent.click(
        screen.getAllByRole("button", {
          name: "Revert script to this point and re-edit this message",
        })[0]!,
      );
    revert();
    let dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent("Discard Pending AI Edits?");
    expect(dialog).toHaveTextContent(
      "You have 1 pending AI edit that will be discarded when you revert. This cannot be undone.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(ed.getValue()).toBe("Console.Log(2)\n");
    expect(screen.getByText("Suggested edits")).toBeInTheDocument();

    revert();
    dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Revert Anyway" }));
    await waitFor(() => expect(ed.getValue()).toBe("Old()\n"));
    expect(box().value).toBe("before");
    await waitFor(() => expect(screen.queryByText("Suggested edits")).toBeNull());
  });

  it("Stop keeps the batch: the bar stays and its marks still decide", async () => {
    setAutoApplyAiEdits(false);
    const r = rig();
    const { ed } = mount();
    r.exchanges.push(async () =>
      toolTurn("e1", "apply_workspace_edit", {
        ...edit,
        document_version: ed.getDocumentVersion(),
      }),
    );
    let release!: () => void;
    r.exchanges.push(
      (_req, signal) =>
        new Promise((_, reject) => {
          release = () => reject(new Error("aborted"));
          signal.addEventListener("abort", () => release());
        }),
    );
    await say("change it");
    await screen.findByText("Suggested edits");
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(box()).not.toBeDisabled());
    expect(screen.getByText("Suggested edits")).toBeInTheDocument();
    // The mark left in the editor still decides: its Reject takes the edit back out.
    act(() => ed.onReject!(ed.hunks[0]!.editId!));
    expect(ed.getValue()).toBe("Console.Log(1)\n");
    expect(toasts.error).toEqual([]);
  });
});

describe("the panel's own controls", () => {
  it("the settings close on Escape and on a click outside", async () => {
    rig();
    mount();
    const open = () => fireEvent.click(screen.getByRole("button", { name: "Assistant settings" }));
    open();
    expect(screen.getByRole("dialog", { name: "Assistant settings" })).toBeInTheDocument();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Assistant settings" })).toBeNull();
    open();
    fireEvent.pointerDown(box());
    expect(screen.queryByRole("dialog", { name: "Assistant settings" })).toBeNull();
  });

  it("with auto-apply on an edit leaves an undo in the chat that keeps the user's typing", async () => {
    const r = rig();
    const { ed } = mount("a();\nb();\n");
    r.exchanges.push(async () =>
      toolTurn("e1", "apply_script_edit", { old_text: "b();", new_text: "B();" }),
    );
    r.exchanges.push(async () => message("changed b"));
    await say("shout b");
    await screen.findByText("changed b");
    expect(ed.getValue()).toBe("a();\nB();\n");
    const trace = await screen.findByTestId("turn-edits");
    expect(trace).toHaveTextContent("The assistant changed the script.");
    ed.type("// mine\na();\nB();\n");
    fireEvent.click(within(trace).getByRole("button", { name: "Undo these changes" }));
    expect(ed.getValue()).toBe("// mine\na();\nb();\n");
    expect(screen.queryByTestId("turn-edits")).toBeNull();
  });

  it("without a model the how-to follows the user's message and is there when the panel opens again", async () => {
    const r = rig();
    r.exchanges.push(async () => {
      throw new ApiError(503, "The script assistant has no model configured. Set QV_ASSISTANT_URL");
    });
    const first = mount();
    await say("hello");
    const alert = await screen.findByRole("alert");
    const mine = screen.getAllByText("hello")[0]!;
    expect(mine.compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    first.unmount();
    mount();
    expect(await screen.findByRole("alert")).toHaveTextContent("Set QV_ASSISTANT_URL");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("history and input", () => {
  const page = (from: number, n: number): ChatMessage[] =>
    Array.from({ length: n }, (_, i) => ({
      id: `m${from + i}`,
      role: i % 2 ? "assistant" : "user",
      content: `message ${from + i}`,
    }));

  it("opens the newest chat's last 100 messages and loads the 100 before on request", async () => {
    const r = rig({
      chats: [{ id: "c1", title: null, created_at: "2026-01-01T00:00:00Z" }],
      history: (before) =>
        before
          ? { messages: page(0, 100), has_more: false }
          : { messages: page(100, 100), has_more: true },
    });
    mount();
    await screen.findByText("message 199");
    expect(screen.queryByText("message 99")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Load earlier messages" }));
    await screen.findByText("message 0");
    expect(r.pages).toEqual([{ before: undefined }, { before: "m100" }]);
    expect(screen.queryByRole("button", { name: "Load earlier messages" })).toBeNull();
    expect(screen.getByRole("combobox", { name: "Select chat..." })).toHaveTextContent(/Chat /);
  });

  it("choosing another chat in the menu opens its messages", async () => {
    rig({
      chats: [
        { id: "c1", title: "Older", created_at: "2026-01-01T00:00:00Z" },
        { id: "c2", title: "Newer", created_at: "2026-01-02T00:00:00Z" },
      ],
      history: (_before, chatId) => ({
        messages: [{ role: "user", content: `in ${chatId}` }],
        has_more: false,
      }),
    });
    mount();
    const menu = await screen.findByRole("combobox", { name: "Select chat..." });
    const shown = (await screen.findByText(/^in c/)).textContent;
    const [other, otherId] = shown === "in c1" ? ["Newer", "c2"] : ["Older", "c1"];
    await chooseOption(menu, other);
    expect(await screen.findByText(`in ${otherId}`)).toBeInTheDocument();
    expect(menu).toHaveTextContent(other);
  });

  it("condensation marks the messages the service condensed by id, not by place in the page", async () => {
    const r = rig({
      chats: [{ id: "c1", title: null, created_at: "2026-01-01T00:00:00Z" }],
      history: () => ({ messages: page(50, 100), has_more: true }),
    });
    r.service.condenseSession = async () => ({
      summary_message: { role: "assistant", content: "summary of m0-m59" },
      condensed_count: 60,
      condensed_ids: Array.from({ length: 60 }, (_, i) => `m${i}`),
    });
    r.exchanges.push(async () => ({ ...message("long"), needs_condensation: true }));
    r.exchanges.push(async () => message("next"));
    mount();
    await screen.findByText("message 149");
    await say("go on");
    await screen.findByText("long");
    await waitFor(() => expect(toasts.info).toHaveLength(1));
    await say("and then");
    await screen.findByText("next");
    const sent = r.requests[1]!.messages;
    const condensed = sent.filter((m) => m.condensed).map((m) => m.content);
    expect(condensed).toEqual(Array.from({ length: 10 }, (_, i) => `message ${50 + i}`));
    expect(sent.find((m) => m.content === "message 60")?.condensed).toBe(false);
    expect(sent.some((m) => m.is_summary && m.content === "summary of m0-m59")).toBe(true);
  });

  it("appendToInput trims, adds after a blank line, and ignores blank text", async () => {
    rig();
    const { panel } = mount();
    act(() => panel.current!.appendToInput("  first  "));
    expect(box().value).toBe("first");
    act(() => panel.current!.appendToInput("\n  "));
    act(() => panel.current!.appendToInput("second\n"));
    expect(box().value).toBe("first\n\nsecond");
  });
});
