import { describe, expect, it } from "vitest";
import {
  applyScriptEdit,
  applyWorkspaceEditsToText,
  findOverlap,
  lineNumberAtOffset,
  type WorkspaceEdit,
} from "./text";

const replaced = (r: ReturnType<typeof applyScriptEdit>) => (r.ok ? r.nextSource : r.error);

describe("search and replace", () => {
  it.each([
    ["one literal match", "a(b) c", "(b)", {}, "aX c"],
    ["brackets and dots are literal", "x[0].y x0y", "[0].", {}, "xXy x0y"],
    [
      "two matches without occurrence",
      "ab ab",
      "ab",
      {},
      "old_text is ambiguous: 2 matches. Pass occurrence (1..2).",
    ],
    ["occurrence 2 of 2", "ab ab", "ab", { occurrence: 2 }, "ab X"],
    ["occurrence floored", "ab ab", "ab", { occurrence: 2.9 }, "ab X"],
    [
      "occurrence 0",
      "ab ab",
      "ab",
      { occurrence: 0 },
      "occurrence must be between 1 and 2 (2 matches found).",
    ],
    [
      "occurrence 3 of 2",
      "ab ab",
      "ab",
      { occurrence: 3 },
      "occurrence must be between 1 and 2 (2 matches found).",
    ],
    ["not found", "abc", "zz", {}, "old_text not found in the current script."],
    ["matches never overlap", "aaaa", "aa", { occurrence: 2 }, "aaX"],
    ["empty search", "abc", "", {}, "old_text must not be empty."],
  ])("%s", (_name, source, search, options, expected) => {
    expect(replaced(applyScriptEdit(source, search, "X", options))).toBe(expected);
  });

  it.each([
    ["a tab between", "x a\tb y", "a  b", "x X y"],
    ["a line feed and three blanks", "x a\n   b y", "a  b", "x X y"],
    ["no whitespace between", "x ab y", "a  b", "old_text not found in the current script."],
    ["a leading blank needs whitespace before", "(a b) a b", " a b", "(a b)X"],
    ["parentheses and full stop literal", "f( x ).y", "f( x ).", "Xy"],
    [
      "only whitespace",
      "a b",
      "  \t",
      "old_text must contain at least one non-whitespace character when match_mode is normalized_whitespace.",
    ],
    [
      "ambiguity counts flexible matches",
      "a b a\tb",
      "a b",
      "old_text is ambiguous: 2 matches. Pass occurrence (1..2).",
    ],
  ])("whitespace-tolerant: %s", (_name, source, search, expected) => {
    expect(
      replaced(applyScriptEdit(source, search, "X", { matchMode: "normalized_whitespace" })),
    ).toBe(expected);
  });

  it("reports the replaced span, its index and the match count", () => {
    expect(applyScriptEdit("ab\nab", "ab", "xyz", { occurrence: 2 })).toEqual({
      ok: true,
      start: 3,
      end: 5,
      nextSource: "ab\nxyz",
      matchIndex: 2,
      matchCount: 2,
    });
  });

  it.each([
    ["search", "a".repeat(80_001), "b"],
    ["replacement", "a", "b".repeat(80_001)],
  ])("refuses an 80,001-character %s before searching", (_name, search, replacement) => {
    expect(replaced(applyScriptEdit("", search, replacement))).toBe(
      "old_text and new_text must each be at most 80000 characters.",
    );
  });

  it("accepts 80,000 characters", () => {
    const big = "a".repeat(80_000);
    expect(replaced(applyScriptEdit(big, big, "b"))).toBe("b");
  });
});

describe("line/column edits of a text", () => {
  const edit = (
    sl: number,
    sc: number,
    el: number,
    ec: number,
    newText: string,
  ): WorkspaceEdit => ({
    startLine: sl,
    startColumn: sc,
    endLine: el,
    endColumn: ec,
    newText,
  });

  it.each([
    [
      "keeps CR LF",
      "one\r\ntwo\r\nthree",
      [edit(2, 1, 2, 4, "2\nmore")],
      "one\r\n2\r\nmore\r\nthree",
    ],
    ["keeps LF", "one\ntwo\nthree", [edit(2, 1, 2, 4, "2\r\nmore")], "one\n2\nmore\nthree"],
    ["a column beyond the line end is the end", "abc\ndef", [edit(1, 2, 1, 99, "Z")], "aZ\ndef"],
    ["across lines", "abc\ndef\nghi", [edit(1, 3, 3, 2, "-")], "ab-hi"],
    [
      "bottom-up edits keep positions",
      "a\nb\nc",
      [edit(3, 1, 3, 2, "C"), edit(1, 1, 1, 2, "A")],
      "A\nb\nC",
    ],
    ["line 0", "a\nb", [edit(0, 1, 1, 1, "x")], "Edit range out of bounds: lines 0–1."],
    [
      "end beyond the last line",
      "a\nb",
      [edit(1, 1, 3, 1, "x")],
      "Edit range out of bounds: lines 1–3.",
    ],
    ["end before start", "a\nb", [edit(2, 1, 1, 1, "x")], "Edit range out of bounds: lines 2–1."],
  ])("%s", (_name, text, edits, expected) => {
    const r = applyWorkspaceEditsToText(text, edits);
    expect(r.ok ? r.text : r.error).toBe(expected);
  });

  it.each([
    ["touching at column 5", 5, null],
    [
      "overlapping at column 6",
      6,
      "Edit ranges overlap: edit targeting line 1 col 1 overlaps with edit targeting line 1 col 5.",
    ],
  ])("overlap: %s", (_name, endColumn, expected) => {
    const ranges = [edit(1, 5, 1, 9, "b"), edit(1, 1, 1, endColumn, "a")];
    expect(findOverlap(ranges)).toBe(expected);
  });

  it("an earlier edit ending on a later line overlaps", () => {
    expect(findOverlap([edit(2, 1, 2, 1, ""), edit(1, 1, 3, 1, "")])).toBe(
      "Edit ranges overlap: edit targeting line 1 col 1 overlaps with edit targeting line 2 col 1.",
    );
  });

  it.each([
    [0, 1],
    [2, 1],
    [3, 2],
    [100, 3],
  ])("offset %i is on line %i", (offset, line) => {
    expect(lineNumberAtOffset("ab\ncd\n", offset)).toBe(line);
  });
});
