import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "@/api/chats";
import { chooseOption } from "@/test/selectMenu";
import { MessageList } from "./MessageList";

const tool = (id: string, name: string): ChatMessage[] => [
  { role: "assistant", content: [{ type: "tool_use", id, name, input: { line: 1 } }] },
  { role: "user", content: [{ type: "tool_result", tool_use_id: id, content: "ok" }] },
];
const thought = (ms: number, text: string) => ({
  type: "text" as const,
  text,
  provider_metadata: { google: { is_thought: true, thinking_duration_ms: ms } },
});

function draw(messages: ChatMessage[], busy = false) {
  return render(
    <MessageList
      messages={messages}
      busy={busy}
      status=""
      thinking=""
      theme="light"
      onPreview={() => {}}
      onRevert={() => {}}
    />,
  ).container;
}

describe("the conversation as drawn", () => {
  it("three tool turns, thoughts and an answer with a repeated code block", () => {
    draw([
      { role: "user", content: "fix it" },
      ...tool("a", "get_full_script"),
      ...tool("b", "apply_script_edit"),
      ...tool("c", "run_script"),
      {
        role: "assistant",
        content: [
          thought(400, "quick"),
          thought(1600, "longer"),
          { type: "text", text: "Use this:\n```js\nfoo()\n```\nor again\n```js\nfoo()\n```" },
        ],
      },
    ]);
    expect(screen.getByText("3 tools used")).toBeInTheDocument();
    expect(screen.getByText("Thought for < 1s")).toBeInTheDocument();
    expect(screen.getByText("Thought for 2s")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Insert" })).toBeEnabled();
    expect(screen.queryByRole("combobox", { name: "Code block" })).toBeNull();
  });

  it("of two code blocks the last is applied, or the one chosen", async () => {
    const onPreview = vi.fn();
    render(
      <MessageList
        messages={[{ role: "assistant", content: "```js\na()\n```\n```js\nb()\n```" }]}
        busy={false}
        status=""
        thinking=""
        theme="light"
        onPreview={onPreview}
        onRevert={() => {}}
      />,
    );
    const insert = screen.getByRole("button", { name: "Insert" });
    fireEvent.click(insert);
    const picker = screen.getByRole("combobox", { name: "Code block" });
    await chooseOption(picker, "1/2 — js · a()");
    expect(picker).toHaveTextContent("1/2 — js · a()");
    fireEvent.click(insert);
    expect(onPreview.mock.calls.map(([mode, b]) => [mode, b.code])).toEqual([
      ["insert", "b()"],
      ["insert", "a()"],
    ]);
  });

  it("results that answer a call the message does not carry: alert icon and a result row", () => {
    draw([
      {
        role: "assistant",
        content: [{ type: "tool_use", id: "a", name: "get_console_logs", input: {} }],
      },
      {
        role: "user",
        content: [{ type: "tool_result", tool_use_id: "other", content: "x".repeat(2048) }],
      },
    ]);
    expect(screen.getByLabelText("no result")).toBeInTheDocument();
    expect(screen.getByText(`Result · ${(2048).toLocaleString()} chars`)).toBeInTheDocument();
  });

  it("the running turn's tool line spins and the empty placeholder waits", () => {
    draw(
      [
        { role: "user", content: "go" },
        {
          role: "assistant",
          content: [{ type: "tool_use", id: "a", name: "stop_script", input: {} }],
        },
        { role: "assistant", content: "" },
      ],
      true,
    );
    expect(screen.getByTestId("waiting")).toBeInTheDocument();
    expect(
      screen
        .getByText("Stop script")
        .closest("[data-testid=tool-line]")
        ?.querySelector(".animate-spin"),
    ).not.toBeNull();
  });
});
