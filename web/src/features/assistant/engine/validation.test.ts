import { describe, expect, it } from "vitest";
import { formatDiagnosticsForToolResult, validateScript, type Diagnostic } from "./validation";

const error = (line: number, code: number, message: string): Diagnostic => ({
  line,
  column: 3,
  message,
  code,
  severity: "error",
});

describe("diagnostics for the model", () => {
  it.each([
    ["none", [], null],
    ["warnings only", [{ ...error(1, 6133, "unused"), severity: "warning" as const }], null],
    [
      "one error",
      [error(2, 1005, "';' expected.")],
      "Validation found 1 error:\n  - line 2 col 3: TS1005 ';' expected.",
    ],
    [
      "three errors among a warning",
      [
        error(1, 1, "a"),
        { ...error(2, 2, "w"), severity: "warning" as const },
        error(3, 3, "b"),
        error(4, 4, "c"),
      ],
      "Validation found 3 errors:\n  - line 1 col 3: TS1 a\n  - line 3 col 3: TS3 b\n  - line 4 col 3: TS4 c",
    ],
  ])("%s", (_name, list, expected) => {
    expect(formatDiagnosticsForToolResult(list)).toBe(expected);
  });

  it("asks the worker for both lists, syntactic first, and flattens message chains", async () => {
    const model = {
      uri: { toString: () => "file:///s.js" },
      getPositionAt: (offset: number) => ({ lineNumber: offset + 1, column: 2 }),
    };
    const worker = {
      getSyntacticDiagnostics: async () => [
        { start: 4, messageText: "syntax", code: 1, category: 1 },
      ],
      getSemanticDiagnostics: async () => [
        {
          messageText: {
            messageText: "outer",
            next: [
              { messageText: "inner", next: [{ messageText: "deep" }] },
              { messageText: "second" },
            ],
          },
          code: 2,
          category: 0,
        },
      ],
    };
    const engine = {
      languages: {
        typescript: {
          getJavaScriptWorker: async () => async () => worker,
          DiagnosticCategory: { Error: 1 },
        },
      },
    };
    expect(await validateScript(engine, model)).toEqual([
      { line: 5, column: 2, message: "syntax", code: 1, severity: "error" },
      { line: 1, column: 1, message: "outer inner deep second", code: 2, severity: "warning" },
    ]);
  });

  it("a worker that fails gives no diagnostics", async () => {
    const engine = {
      languages: {
        typescript: {
          getJavaScriptWorker: async () => {
            throw new Error("no worker");
          },
        },
      },
    };
    const model = {
      uri: { toString: () => "x" },
      getPositionAt: () => ({ lineNumber: 1, column: 1 }),
    };
    expect(await validateScript(engine, model)).toEqual([]);
    expect(await validateScript(null, model)).toEqual([]);
  });
});
