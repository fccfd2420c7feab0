import { beforeAll, describe, expect, it } from "vitest";
import {
  STRING_BOUNDARY_WARNING,
  checkEditRangeBoundary,
  findOutermostStatementAtLine,
  formatFunctionList,
  getAllTopLevelFunctions,
  getStructuralContext,
  numberLinesClient,
  parseScript,
} from "./structure";
import { initParserForTests } from "./testing/parser";

beforeAll(initParserForTests);

const tree = (text: string) => {
  const t = parseScript(text);
  if (!t) throw new Error("no tree");
  return t;
};

const SCRIPT = [
  "// helpers",
  "function first(a) {",
  "  return a;",
  "}",
  "const arrow = (x) => x * 2, plain = 3;",
  "var expr = function () {};",
  "function* gen() { yield 1; }",
  "class Box { method() { function nested() {} } }",
  "run(",
  "  1,",
  "  2,",
  ");",
].join("\n");

describe("the script's structure", () => {
  it("lists top-level functions only, with their statements' lines", () => {
    const list = getAllTopLevelFunctions(tree(SCRIPT));
    expect(list.map((f) => f.name)).toEqual(["first", "arrow", "expr", "gen"]);
    expect(formatFunctionList(list)).toBe(
      "  first: lines 2–4\n  arrow: lines 5–5\n  expr: lines 6–6\n  gen: lines 7–7",
    );
    expect(list[1]).toEqual({
      name: "arrow",
      startLine: 5,
      endLine: 5,
      startColumn: 1,
      endColumn: 39,
    });
    expect(formatFunctionList([])).toBe("(no top-level functions found)");
    expect(getAllTopLevelFunctions(tree("class A { m() {} }"))).toEqual([]);
  });

  it.each([
    [1, "comment"],
    [3, "function_declaration"],
    [10, "expression_statement"],
    [13, null],
  ])("the outermost statement at line %i is %s", (line, type) => {
    expect(findOutermostStatementAtLine(tree(SCRIPT), line)?.type ?? null).toBe(type);
  });

  it("describes the context inside a string of a named function", () => {
    const t = tree('function greet() {\n  say("hi there");\n}');
    expect(getStructuralContext(t, 1, 9)).toEqual({
      nodePath:
        "function_declaration > statement_block > expression_statement > call_expression > arguments > string > string_fragment",
      enclosingFunction: {
        type: "function_declaration",
        name: "greet",
        startLine: 1,
        startColumn: 1,
        endLine: 3,
        endColumn: 2,
      },
      enclosingBlock: {
        type: "statement_block",
        startLine: 1,
        startColumn: 18,
        endLine: 3,
        endColumn: 2,
      },
    });
  });

  it("counts columns in UTF-16 units, as the editor does", () => {
    const t = tree('const s = "😀é"; let x = 1;');
    // Column 18 is `let`: the emoji takes two units.
    expect(findOutermostStatementAtLine(t, 1)?.type).toBe("lexical_declaration");
    expect(getStructuralContext(t, 0, 17).nodePath).toBe("lexical_declaration > let");
    expect(checkEditRangeBoundary(t, 1, 13, 1, 13)).toBe(STRING_BOUNDARY_WARNING);
  });

  it.each([
    ["inside a string", 2, 8, 2, 10, STRING_BOUNDARY_WARNING],
    ["ending in a template", 1, 1, 3, 12, STRING_BOUNDARY_WARNING],
    ["around whole statements", 1, 1, 1, 12, null],
  ])("the boundary check %s", (_name, sl, sc, el, ec, expected) => {
    const t = tree('const a = 1;\nsay("hello");\nconst t = `abc ${a} def`;');
    expect(checkEditRangeBoundary(t, sl, sc, el, ec)).toBe(expected);
  });

  it("numbers lines in a field of four", () => {
    expect(numberLinesClient("a\n\nb")).toBe("   1| a\n   2| \n   3| b");
  });
});
