import { describe, expect, it } from "vitest";
import type { monaco } from "./engineTypes";
import { errorMarker, errorPlace, type ErrorPlace } from "./errorPlace";

describe("errorPlace", () => {
  const cases: [string, string, number, ErrorPlace | null][] = [
    [
      "line and column",
      "Uncaught TypeError: x is not a function (line 3, column 5)",
      10,
      { line: 3, column: 5 },
    ],
    ["line only", "SyntaxError: Unexpected end of script (line 7)", 10, { line: 7 }],
    [
      "with the stack's frames",
      "Uncaught ReferenceError: Can't find variable: x (line 6, column 2) [f at 2:18 < g at 4:17 < global code at 6:2]",
      10,
      { line: 6, column: 2 },
    ],
    [
      "frames cut short",
      "Uncaught Error: deep (line 4, column 9) [a at 1:1 < b at 2:2 < c at 3:3 < ...]",
      10,
      { line: 4, column: 9 },
    ],
    ["no place", "Uncaught Error: something broke", 10, null],
    ["a place inside the thrown text only", "Uncaught Error: see (line 2) for why", 10, null],
    [
      "the core's place after one in the text",
      "Uncaught Error: bad (line 2) (line 8, column 1)",
      10,
      { line: 8, column: 1 },
    ],
    ["a trailing line break", "Uncaught Error: x (line 2, column 3)\n", 10, { line: 2, column: 3 }],
    ["the last line itself", "Uncaught Error: x (line 10, column 4)", 10, { line: 10, column: 4 }],
    [
      "beyond the end: the last line, no column",
      "Uncaught Error: x (line 42, column 3)",
      10,
      { line: 10 },
    ],
    ["an empty text", "Uncaught Error: x (line 3)", 0, { line: 1 }],
    ["line 0", "Uncaught Error: x (line 0, column 1)", 10, null],
  ];
  it.each(cases)("%s", (_name, message, lineCount, place) => {
    expect(errorPlace(message, lineCount)).toEqual(place);
  });
});

describe("errorMarker", () => {
  // Lines of a small text; words are runs of letters.
  const lines = ["let a = 1;", "  callMissing(a);", ""];
  const model = {
    getLineCount: () => lines.length,
    getLineMaxColumn: (n: number) => lines[n - 1]!.length + 1,
    getLineFirstNonWhitespaceColumn: (n: number) => {
      const at = lines[n - 1]!.search(/\S/);
      return at < 0 ? 0 : at + 1;
    },
    getWordAtPosition: ({ lineNumber, column }: monaco.IPosition) => {
      const text = lines[lineNumber - 1]!;
      for (const m of text.matchAll(/[A-Za-z]+/g)) {
        const start = m.index + 1;
        const end = start + m[0].length;
        if (column >= start && column <= end)
          return { word: m[0], startColumn: start, endColumn: end };
      }
      return null;
    },
  };
  const ERROR = 8 as monaco.MarkerSeverity;
  const range = (m: monaco.editor.IMarkerData | null) =>
    m && [m.startLineNumber, m.startColumn, m.endLineNumber, m.endColumn];

  const cases: [string, string, number[] | null][] = [
    ["the word at the column", "E (line 2, column 3)", [2, 3, 2, 14]],
    ["one character where no word is", "E (line 1, column 7)", [1, 7, 1, 8]],
    ["a column past the line's end", "E (line 1, column 99)", [1, 11, 1, 11]],
    ["no column: the line's text", "E (line 2)", [2, 3, 2, 18]],
    ["an empty last line", "E (line 9, column 2)", [3, 1, 3, 1]],
    ["no place", "E", null],
  ];
  it.each(cases)("%s", (_name, message, expected) => {
    expect(range(errorMarker(message, model, ERROR))).toEqual(expected);
  });

  it("carries the whole message at error severity", () => {
    const message = "Uncaught Error: x (line 1, column 1) [f at 1:1 < global code at 1:1]";
    expect(errorMarker(message, model, ERROR)).toMatchObject({ message, severity: ERROR });
  });
});
