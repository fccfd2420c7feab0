import { describe, expect, it } from "vitest";
import type { ChatMessage } from "@/api/chats";
import {
  buildDisplayMessages,
  buildRows,
  charsLabel,
  codeBlockLabel,
  elapsedLabel,
  extractCodeBlocks,
  thinkingTail,
  thoughtLabel,
  toolInputPreview,
} from "./display";

const call = (id: string, name = "get_full_script"): ChatMessage => ({
  role: "assistant",
  content: [{ type: "tool_use", id, name, input: {} }],
});
const results = (...ids: string[]): ChatMessage => ({
  role: "user",
  content: ids.map((id) => ({ type: "tool_result" as const, tool_use_id: id, content: "ok" })),
});

describe("display rows", () => {
  it("results that answer a call id the message does not carry stay unpaired", () => {
    const items = buildDisplayMessages([call("a"), results("a", "zzz")]);
    expect(items.map((i) => [i.kind, i.results.length])).toEqual([
      ["tool_activity", 0],
      ["message", 0],
    ]);
  });

  it("three paired tool turns make one group; a single one stays a row", () => {
    const three = buildRows(
      buildDisplayMessages([
        call("a"),
        results("a"),
        call("b"),
        results("b"),
        call("c"),
        results("c"),
        { role: "assistant", content: "done" },
      ]),
    );
    expect(
      three.map((r) => (r.type === "group" ? `group of ${r.items.length}` : r.item.kind)),
    ).toEqual(["group of 3", "message"]);
    const one = buildRows(
      buildDisplayMessages([
        { role: "user", content: "q" },
        call("a"),
        results("a"),
        { role: "assistant", content: "done" },
      ]),
    );
    expect(one.map((r) => r.type)).toEqual(["item", "item", "item"]);
  });
});

describe("small texts", () => {
  it.each([
    [400, "Thought for < 1s"],
    [1600, "Thought for 2s"],
    [null, "Thought"],
  ])("a thought of %s ms: %s", (ms, label) => expect(thoughtLabel(ms)).toBe(label));

  it.each([
    [0, ""],
    [1, "1s"],
    [59, "59s"],
    [75, "1m 15s"],
  ])("waiting %i s shows %j", (s, label) => expect(elapsedLabel(s)).toBe(label));

  it("result sizes use the local number format above 512", () => {
    expect(charsLabel(2048)).toBe(`${(2048).toLocaleString()} chars`);
    expect(charsLabel(2048)).not.toBe("2048 chars");
    expect(charsLabel(300)).toBe("300 chars");
  });

  it("the thinking tail keeps the last 80 characters", () => {
    expect(thinkingTail("short  \n")).toBe("short");
    expect(thinkingTail("x".repeat(100) + "END \n")).toBe("…" + "x".repeat(77) + "END");
  });

  it("tool input previews: indented, cut at 2,000, {} for non-objects", () => {
    expect(toolInputPreview({ a: 1 })).toBe('{\n  "a": 1\n}');
    expect(toolInputPreview("text")).toBe("{}");
    const big = toolInputPreview({ s: "y".repeat(3000) });
    expect(big.endsWith("\n… [truncated]")).toBe(true);
    expect(big.length).toBe(2000 + "\n… [truncated]".length);
  });
});

describe("code blocks of an answer", () => {
  it("two identical blocks give one", () => {
    expect(extractCodeBlocks("```js\nfoo()\n```\ntext\n```JS\nfoo()\n```")).toEqual([
      { lang: "js", code: "foo()" },
    ]);
  });

  it("languages, empty language and the selector label", () => {
    const blocks = extractCodeBlocks(
      "```\n\n  let   x =  1;\n```\n```c++\n" + "a".repeat(60) + "\n```",
    );
    expect(blocks.map((b) => b.lang)).toEqual([null, "c++"]);
    expect(codeBlockLabel(blocks[0]!, 0, 2)).toBe("1/2 — let x = 1;");
    expect(codeBlockLabel(blocks[1]!, 1, 2)).toBe(`2/2 — c++ · ${"a".repeat(48)}…`);
  });
});
