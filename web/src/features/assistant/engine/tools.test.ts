import { beforeAll, describe, expect, it } from "vitest";
import { BUSY_LOOP_MESSAGE } from "./policy";
import { STRING_BOUNDARY_WARNING } from "./structure";
import { PENDING_EDITS_KEY_PREFIX, createBatch, loadBatch } from "./batch";
import { PendingEdits } from "./pending";
import {
  ASSISTANT_EDIT_TOOLS,
  TOOL_TEXTS,
  staleVersionText,
  startTurn,
  type ToolInput,
} from "./tools";
import { testEnv, type TestEnv } from "./testing/env";
import { memoryEditor } from "./testing/memoryEditor";
import { initParserForTests } from "./testing/parser";

beforeAll(initParserForTests);

const REMINDER = TOOL_TEXTS.saveReminder;
const run = (t: TestEnv, tool: string, input: ToolInput) =>
  ASSISTANT_EDIT_TOOLS[tool]!(input, t.env, t.turn);
const range = (sl: number, sc: number, el: number, ec: number, new_text = "X") => ({
  start_line: sl,
  start_column: sc,
  end_line: el,
  end_column: ec,
  new_text,
});

describe("apply_script_edit", () => {
  it.each([
    [
      { old_text: "ab", new_text: "X" },
      "old_text is ambiguous: 2 matches. Pass occurrence (1..2).",
    ],
    [
      { old_text: "ab", new_text: "X", occurrence: "two" },
      "old_text is ambiguous: 2 matches. Pass occurrence (1..2).",
    ],
    [
      { old_text: "ab", new_text: "X", occurrence: 0 },
      "occurrence must be between 1 and 2 (2 matches found).",
    ],
    [{ old_text: "ab", new_text: "X", match_mode: "fuzzy" }, TOOL_TEXTS.invalidMatchMode],
    [{ old_text: "ab", new_text: "X", match_mode: 1 }, TOOL_TEXTS.invalidMatchMode],
    [{ new_text: "X" }, "old_text must not be empty."],
  ])("refuses %j", async (input, expected) => {
    const t = testEnv("ab\ncd\nab");
    expect(await run(t, "apply_script_edit", input)).toBe(expected);
    expect(t.editor.getValue()).toBe("ab\ncd\nab");
  });

  it("replaces the chosen match and says where", async () => {
    const t = testEnv("ab\ncd\nab");
    const result = await run(t, "apply_search_replace", {
      search: "ab",
      old_text: "cd",
      replace: "xyz",
      occurrence: "2",
    });
    expect(t.editor.getValue()).toBe("ab\ncd\nxyz");
    expect(result).toBe(
      `Success: replaced match 2/2 (lines 3–3). Document version is now 2 (1 bytes changed). ${REMINDER}`,
    );
    expect(t.editor.flashes).toEqual([[6, 9]]);
    expect(t.turn).toMatchObject({ versionMark: 2, editCount: 1 });
  });

  it("adds the policy warnings of the new text", async () => {
    const t = testEnv("while (true) { await Time.Sleep(5); }");
    expect(
      await run(t, "apply_script_edit", { old_text: "await Time.Sleep(5);", new_text: "tick();" }),
    ).toBe(
      `Success: replaced match 1/1 (lines 1–1). Document version is now 2 (13 bytes changed). ${REMINDER} ${BUSY_LOOP_MESSAGE}`,
    );
  });

  it("replaces the whole buffer when the offsets are refused", async () => {
    const t = testEnv("a b c");
    t.editor.refuseOffsets = true;
    await run(t, "apply_script_edit", { old_text: "b", new_text: "B" });
    expect(t.editor.getValue()).toBe("a B c");
  });

  it("edits the saved body when the buffer is empty", async () => {
    const t = testEnv("", { body: "let x = 1;" });
    t.turn = startTurn(t.editor, t.abort.signal);
    await run(t, "apply_script_edit", { old_text: "1", new_text: "2" });
    expect(t.editor.getValue()).toBe("let x = 2;");
  });

  it("refuses when the user changed the buffer, until the model re-reads it", async () => {
    const t = testEnv("let a = 1;");
    t.editor.type("let a = 1; // mine");
    expect(await run(t, "apply_script_edit", { old_text: "1", new_text: "2" })).toBe(
      TOOL_TEXTS.bufferChanged,
    );
    // Re-reading, as the refusal advises, makes the edit possible.
    expect(await run(t, "get_full_script", {})).toContain("document_version: 2");
    expect(await run(t, "apply_script_edit", { old_text: "1", new_text: "2" })).toMatch(
      /^Success: replaced match 1\/1/,
    );
    expect(t.editor.getValue()).toBe("let a = 2; // mine");
  });

  it("says no editor when there is none", async () => {
    const t = testEnv("x");
    t.env.editor = null;
    expect(await run(t, "apply_script_edit", { old_text: "x" })).toBe(
      TOOL_TEXTS.editorNotReadyEdit,
    );
    expect(await run(t, "apply_workspace_edit", { edits: [range(1, 1, 1, 1)] })).toBe(
      TOOL_TEXTS.editorNotReadyEdits,
    );
  });

  describe("with auto-apply off", () => {
    it.each([
      ["Skip", (t: TestEnv) => t.answer(false), TOOL_TEXTS.userSkipped, "a b"],
      ["stopping the turn", (t: TestEnv) => t.abort.abort(), TOOL_TEXTS.userSkipped, "a b"],
      ["Apply", (t: TestEnv) => t.answer(true), "Success", "a B"],
    ])("%s", async (_name, decide, expected, text) => {
      const t = testEnv("a b", { autoApply: false });
      const pending = run(t, "apply_script_edit", { old_text: "b", new_text: "B" });
      await expect.poll(() => t.confirms).toEqual([{ before: "a b", after: "a B" }]);
      decide(t);
      expect(await pending).toMatch(new RegExp(`^${expected}`));
      expect(t.editor.getValue()).toBe(text);
    });

    it("an already stopped turn shows no dialog", async () => {
      const t = testEnv("a b", { autoApply: false });
      t.abort.abort();
      expect(await run(t, "apply_script_edit", { old_text: "b", new_text: "B" })).toBe(
        TOOL_TEXTS.userSkipped,
      );
      expect(t.confirms).toEqual([]);
    });
  });
});

describe("apply_workspace_edit", () => {
  it.each([
    [{}, TOOL_TEXTS.editsRequired],
    [{ edits: [] }, TOOL_TEXTS.editsRequired],
    [{ edits: [range(1, 1, 1, 1), "x"] }, TOOL_TEXTS.editNotObject],
    [
      { edits: [{ start_line: "1", start_column: 1, end_line: null, end_column: 2 }] },
      "Invalid range in edit: start_line=1, start_column=1, end_line=null, end_column=2. All must be positive integers.",
    ],
    [
      { edits: [range(2.7, 0.5, 1, 1)] },
      "Invalid range: start_line=2, start_column=0, end_line=1. Lines must be ≥1 and end_line ≥ start_line.",
    ],
    [
      { edits: [range(1, 1, 1, 6), range(1, 5, 1, 7)] },
      "Edit ranges overlap: edit targeting line 1 col 1 overlaps with edit targeting line 1 col 5.",
    ],
    [{ edits: [range(1, 1, 4, 1)] }, TOOL_TEXTS.outOfBounds],
    [
      { edits: [range(0, 1, 1, 1)] },
      "Invalid range: start_line=0, start_column=1, end_line=1. Lines must be ≥1 and end_line ≥ start_line.",
    ],
  ])("refuses %j", async (input, expected) => {
    const t = testEnv("abcdefgh\nline2");
    expect(await run(t, "apply_workspace_edit", input)).toBe(expected);
    expect(t.editor.getValue()).toBe("abcdefgh\nline2");
    expect(t.audits).toEqual([]);
  });

  it("applies touching edits and an end line one past the last", async () => {
    const t = testEnv("abcdefgh\nline2");
    const result = await run(t, "apply_workspace_edit", {
      edits: [range(1, 1, 1, 5, "1"), range(1, 5, 1, 6, "2"), range(2, 5, 3, 1, "!")],
    });
    expect(result).toBe(`Success: applied 3 edits. Document version is now 2. ${REMINDER}`);
    expect(t.editor.getValue()).toBe("12fgh\nline!");
    expect(t.audits).toEqual([
      { sessionId: "chat-1", before: "abcdefgh\nline2", after: "12fgh\nline!", count: 3 },
    ]);
    expect(t.turn).toMatchObject({ versionMark: 2, editCount: 1 });
  });

  it("names the version the model gave and warns of string boundaries", async () => {
    const t = testEnv('say("hello");');
    const result = await run(t, "apply_workspace_edit", {
      document_version: 1,
      edits: [range(1, 7, 1, 9, "EE")],
    });
    expect(result).toBe(
      `Success: applied 1 edit. Document advanced from version 1 → 2. ${REMINDER} ${STRING_BOUNDARY_WARNING}`,
    );
  });

  describe("when the buffer changed after the model read it", () => {
    const base = "first();\nsecond();\nthird();\n";

    it("merges the model's edits from the text it read", async () => {
      const t = testEnv(base);
      t.editor.type("// the user's line\n" + base);
      // The model read version 1 and changes its line 2.
      const result = await run(t, "apply_workspace_edit", {
        document_version: 1,
        edits: [range(2, 1, 2, 10, "SECOND();")],
      });
      expect(t.editor.getValue()).toBe("// the user's line\nfirst();\nSECOND();\nthird();\n");
      expect(result).toBe(
        `Applied with 3-way merge (buffer changed between model read and edit; merged cleanly). Merged with your local changes (no conflicts). Document version is now 3. ${REMINDER}`,
      );
      expect(t.turn).toMatchObject({ versionMark: 3, editCount: 1 });
      expect(t.audits).toEqual([]);
    });

    it("with auto-apply off the merged edit waits for review like any other", async () => {
      const t = testEnv(base, { autoApply: false });
      t.editor.type("// the user's line\n" + base);
      const result = await run(t, "apply_workspace_edit", {
        document_version: 1,
        edits: [range(2, 1, 2, 10, "SECOND();")],
      });
      expect(result).toMatch(/^Applied with 3-way merge/);
      expect(t.editor.getValue()).toBe("// the user's line\nfirst();\nSECOND();\nthird();\n");
      const batch = t.env.pending!.batch!;
      expect(batch.edits.map((e) => e.status)).toEqual(["pending"]);
      expect(t.editor.hunks).toHaveLength(1);
      t.env.pending!.rejectAll();
      expect(t.editor.getValue()).toBe("// the user's line\n" + base);
    });

    it("a merge that lands only in part tells the model so, not 'merged cleanly'", async () => {
      const t = testEnv(base);
      t.editor.type(base.replace("second();", "second(42);"));
      const result = await run(t, "apply_workspace_edit", {
        document_version: 1,
        edits: [range(2, 1, 3, 1, "")],
      });
      expect(result).not.toMatch(/merged cleanly/);
      expect(result).toMatch(/merged with conflicts/);
    });

    it.each([
      ["a version the model never saw", 7, [range(1, 1, 1, 1)]],
      ["edits out of range for the text it read", 1, [range(9, 1, 9, 1)]],
      ["an edit that is not a range", 1, [{ start_line: 1 }]],
    ])("refuses %s", async (_name, version, edits) => {
      const t = testEnv(base);
      t.editor.type(base + "more();\n");
      expect(await run(t, "apply_workspace_edit", { document_version: version, edits })).toBe(
        staleVersionText(version, 2),
      );
      expect(t.editor.getValue()).toBe(base + "more();\n");
    });
  });
});

describe("pending edits with auto-apply off", () => {
  const snapshot = "one\ntwo\nthree\nfour";

  it("two calls make one batch whose later ranges are carried onto the snapshot", async () => {
    const t = testEnv(snapshot, { autoApply: false });
    await run(t, "apply_workspace_edit", {
      edits: [{ ...range(1, 1, 1, 4, "ONE\nuno"), intent: "first" }],
    });
    // Line 4 of the buffer now is "three".
    await run(t, "apply_workspace_edit", { edits: [range(4, 1, 4, 6, "THREE")] });
    const batch = t.env.pending!.batch!;
    expect(batch.edits.map((e) => [e.range.startLine, e.newText, e.intent])).toEqual([
      [1, "ONE\nuno", "first"],
      [3, "THREE", undefined],
    ]);
    expect(t.editor.hunks.map((h) => [h.newStartLine, h.newEndLine, h.oldText])).toEqual([
      [1, 2, "one\n"],
      [4, 4, "three\n"],
    ]);
    expect(loadBatch("s1")?.edits).toHaveLength(2);
    // Rejecting the first leaves the second where the model put it.
    t.editor.onReject!(batch.edits[0]!.id);
    t.editor.onAccept!(batch.edits[1]!.id);
    expect(t.editor.getValue()).toBe("one\ntwo\nTHREE\nfour");
    expect(localStorage.getItem(PENDING_EDITS_KEY_PREFIX + "s1")).toBeNull();
  });

  it("edits right after a settle start a new batch on the text as it is then", async () => {
    const t = testEnv(snapshot, { autoApply: false });
    await run(t, "apply_workspace_edit", { edits: [range(1, 1, 1, 4, "ONE")] });
    t.env.pending!.acceptAll();
    expect(await run(t, "apply_workspace_edit", { edits: [range(2, 1, 2, 4, "TWO")] })).toMatch(
      /^Success/,
    );
    const batch = t.env.pending!.batch!;
    expect(batch.preEditSnapshot).toBe("ONE\ntwo\nthree\nfour");
    expect(batch.edits.map((e) => e.status)).toEqual(["pending"]);
  });

  it("an edit inside an earlier pending edit's text is refused before it is applied", async () => {
    const t = testEnv(snapshot, { autoApply: false });
    await run(t, "apply_workspace_edit", { edits: [range(2, 1, 2, 4, "deux")] });
    expect(await run(t, "apply_workspace_edit", { edits: [range(2, 2, 2, 3, "E")] })).toBe(
      "Edit ranges overlap: edit targeting line 2 col 1 overlaps with edit targeting line 2 col 2.",
    );
    expect(t.editor.getValue()).toBe("one\ndeux\nthree\nfour");
  });

  it("rejecting all keeps what the user typed meanwhile", async () => {
    const t = testEnv(snapshot, { autoApply: false });
    await run(t, "apply_workspace_edit", { edits: [range(1, 1, 1, 4, "ONE")] });
    t.editor.type(t.editor.getValue().replace("four", "four // mine"));
    t.env.pending!.rejectAll();
    expect(t.editor.getValue()).toBe("one\ntwo\nthree\nfour // mine");
  });

  it("a restored batch already saved is dropped; an unsaved one is shown again", () => {
    const editor = memoryEditor("");
    const batch = createBatch("a\nb", 1, [
      { startLine: 1, startColumn: 1, endLine: 1, endColumn: 2, newText: "A" },
    ]);
    const saved = new PendingEdits("s1", () => editor);
    localStorage.setItem(PENDING_EDITS_KEY_PREFIX + "s1", JSON.stringify(batch));
    saved.restore("A\nb", null);
    expect(saved.batch).toBeNull();
    expect(loadBatch("s1")).toBeNull();

    const unsaved = new PendingEdits("s1", () => editor);
    localStorage.setItem(PENDING_EDITS_KEY_PREFIX + "s1", JSON.stringify(batch));
    unsaved.restore("a\nb", null);
    expect(editor.getValue()).toBe("A\nb");
    expect(unsaved.batch?.batchId).toBe(batch.batchId);
    expect(editor.hunks).toHaveLength(1);
  });
});

describe("structural tools", () => {
  it("get_full_script numbers the lines and lists the functions", async () => {
    const t = testEnv("function main() {\n  go();\n}");
    expect(await run(t, "get_full_script", {})).toBe(
      "   1| function main() {\n   2|   go();\n   3| }\n\ndocument_version: 1\n\nTop-level functions:\n  main: lines 1–3",
    );
    const classes = testEnv("class A { run() {} }");
    expect(await run(classes, "get_full_script", {})).toBe(
      "   1| class A { run() {} }\n\ndocument_version: 1",
    );
  });

  it.each([
    [
      "replace_node on an arrow-function constant takes the whole statement",
      "const a = () => 1, b = 2;\nrun();\n",
      "replace_node",
      { name: "a", new_text: "const a = () => 3;" },
      "const a = () => 3;\nrun();\n",
    ],
    [
      "insert_before_node",
      "// top\nfunction f() {}\n",
      "insert_before_node",
      { anchor_name: "f", text: "// about f" },
      "// top\n// about f\nfunction f() {}\n",
    ],
    [
      "insert_after_node before a final line feed",
      "function f() {}\n",
      "insert_after_node",
      { anchor_name: "f", text: "next();" },
      "function f() {}\n\nnext();",
    ],
    [
      "replace_statement inside a multi-line call",
      "a();\nrun(\n  1,\n);\nb();",
      "replace_statement",
      { line: 3, new_text: "run(2);" },
      "a();\nrun(2);\nb();",
    ],
    [
      "insert_after_statement",
      "a();\nb();",
      "insert_after_statement",
      { line: 1, text: "between();" },
      "a();\n\nbetween();\nb();",
    ],
    [
      "set_script_lines keeps the line feed after its last line",
      "1\n2\n3\n4",
      "set_script_lines",
      { start_line: 2, end_line: 3, content: "two-three" },
      "1\ntwo-three\n4",
    ],
  ])("%s", async (_name, text, tool, input, expected) => {
    const t = testEnv(text);
    expect(await run(t, tool, input)).toMatch(/^Success: applied 1 edit\./);
    expect(t.editor.getValue()).toBe(expected);
  });

  it.each([
    [
      "insert_after_node on the last line",
      "function f() {}",
      "insert_after_node",
      { anchor_name: "f", text: "x" },
      TOOL_TEXTS.outOfBounds,
    ],
    [
      "a name only a nested function has",
      "function f() { function inner() {} }",
      "replace_node",
      { name: "inner" },
      'No top-level declaration named "inner" was found in the script.',
    ],
    ["an empty name", "x", "replace_node", { name: "" }, TOOL_TEXTS.replaceNodeName],
    [
      "an empty anchor",
      "x",
      "insert_before_node",
      {},
      "insert_before_node requires a non-empty anchor_name.",
    ],
    [
      "a blank line between statements",
      "a();\n\nb();",
      "replace_statement",
      { line: 2 },
      "No top-level statement found at line 2.",
    ],
    [
      "line 0",
      "a();",
      "insert_after_statement",
      { line: 0 },
      "insert_after_statement requires a positive integer line number.",
    ],
    [
      "a line that is no number",
      "a();",
      "replace_statement",
      { line: "1" },
      "replace_statement requires a positive integer line number.",
    ],
    [
      "end before start",
      "a",
      "set_script_lines",
      { start_line: 2, end_line: 1 },
      TOOL_TEXTS.invalidLines,
    ],
    ["column 0", "a", "get_node_context", { line: 1, column: 0 }, TOOL_TEXTS.invalidLineColumn],
  ])("refuses %s", async (_name, text, tool, input, expected) => {
    const t = testEnv(text);
    expect(await run(t, tool, input)).toBe(expected);
    expect(t.editor.getValue()).toBe(text);
  });

  it("set_script_lines with a stale version takes the merge road", async () => {
    const t = testEnv("a\nb\nc");
    t.editor.type("a\nb\nc\nd");
    expect(
      await run(t, "set_script_lines", {
        start_line: 2,
        end_line: 2,
        content: "B",
        document_version: 1,
      }),
    ).toMatch(/^Applied with 3-way merge/);
    expect(t.editor.getValue()).toBe("a\nB\nc\nd");
  });

  it("get_node_context inside a string of a named function", async () => {
    const t = testEnv('function greet() {\n  say("hi");\n}');
    expect(await run(t, "get_node_context", { line: 2, column: 9.6 })).toBe(
      "Node path: function_declaration > statement_block > expression_statement > call_expression > arguments > string > string_fragment\nEnclosing function: greet (lines 1–3)\nEnclosing block: lines 1–3",
    );
  });
});
