// Where in the script a run's error happened, as the core appends it to the message:
// "… (line L, column C)", the column optional, then perhaps the stack's top frames in brackets.
import type { monaco } from "./engineTypes";

export interface ErrorPlace {
  line: number;
  /** Absent when the core knew no column, or the line was clamped to the text's end. */
  column?: number;
}

// Anchored at the end, so a "(line 3)" inside the thrown message itself is not taken.
const PLACE = /\(line (\d+)(?:, column (\d+))?\)(?: \[[^\]]*\])?$/;

/** The place an error message names within a text of `lineCount` lines, or null. */
export function errorPlace(message: string, lineCount: number): ErrorPlace | null {
  const found = PLACE.exec(message.trimEnd());
  if (!found) return null;
  const line = Number(found[1]);
  if (!Number.isSafeInteger(line) || line < 1) return null;
  const last = Math.max(1, lineCount);
  // The text changed since the run: its last line stands in, without a column of another line.
  if (line > last) return { line: last };
  const column = found[2] === undefined ? undefined : Number(found[2]);
  return column !== undefined && Number.isSafeInteger(column) && column >= 1
    ? { line, column }
    : { line };
}

type MarkedModel = Pick<
  monaco.editor.ITextModel,
  "getLineCount" | "getLineMaxColumn" | "getLineFirstNonWhitespaceColumn" | "getWordAtPosition"
>;

/**
 * The error marker for a message in the model, or null when the message names no place.
 * With a column it covers the word there (or one character); without, the line's text.
 */
export function errorMarker(
  message: string,
  model: MarkedModel,
  severity: monaco.MarkerSeverity,
): monaco.editor.IMarkerData | null {
  const place = errorPlace(message, model.getLineCount());
  if (!place) return null;
  const { line } = place;
  const max = model.getLineMaxColumn(line);
  let start: number;
  let end: number;
  if (place.column !== undefined) {
    start = Math.min(place.column, max);
    end = model.getWordAtPosition({ lineNumber: line, column: start })?.endColumn ?? start + 1;
    end = Math.max(start, Math.min(end, max));
  } else {
    start = model.getLineFirstNonWhitespaceColumn(line) || 1;
    end = max;
  }
  return {
    severity,
    message,
    startLineNumber: line,
    startColumn: start,
    endLineNumber: line,
    endColumn: end,
  };
}
