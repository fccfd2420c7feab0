import { describe, expect, it } from "vitest";
import {
  PENDING_EDITS_KEY_PREFIX,
  acceptAll,
  acceptEdit,
  acceptedCount,
  applyBatchEdits,
  computePerEditDecorations,
  createBatch,
  loadBatch,
  mergeBatch,
  pendingCount,
  rebaseOntoSnapshot,
  rejectAll,
  rejectEdit,
  rejectedCount,
  saveBatch,
  settleText,
  validateBatchRanges,
  type PendingEdit,
} from "./batch";
import { applyWorkspaceEditsToText, orderBottomUp, type WorkspaceEdit } from "./text";

const edit = (sl: number, sc: number, el: number, ec: number, newText: string): WorkspaceEdit => ({
  startLine: sl,
  startColumn: sc,
  endLine: el,
  endColumn: ec,
  newText,
});

const apply = (text: string, edits: WorkspaceEdit[]) => {
  const r = applyWorkspaceEditsToText(text, orderBottomUp(edits));
  if (!r.ok) throw new Error(r.error);
  return r.text;
};

describe("batch functions", () => {
  it("decides each edit once and counts the states", () => {
    const b = createBatch(
      "a\nb\nc",
      4,
      [edit(1, 1, 1, 2, "A"), edit(2, 1, 2, 2, "B"), edit(3, 1, 3, 2, "C")],
      ["x", "y", "z"],
    );
    expect(b.documentVersion).toBe(4);
    expect(b.edits.map((e) => e.status)).toEqual(["pending", "pending", "pending"]);
    const decided = rejectEdit(acceptEdit(b, "x"), "y");
    expect([pendingCount(decided), acceptedCount(decided), rejectedCount(decided)]).toEqual([
      1, 1, 1,
    ]);
    // A decided edit stays decided.
    expect(acceptEdit(decided, "y").edits[1]!.status).toBe("rejected");
    expect(acceptAll(decided).edits.map((e) => e.status)).toEqual([
      "accepted",
      "rejected",
      "accepted",
    ]);
    expect(rejectAll(decided).edits.map((e) => e.status)).toEqual([
      "accepted",
      "rejected",
      "rejected",
    ]);
    // The input batch is left as it was.
    expect(pendingCount(b)).toBe(3);
  });

  it("gives fresh ids where none are given", () => {
    const b = createBatch("a", 1, [edit(1, 1, 1, 1, "x"), edit(1, 2, 1, 2, "y")]);
    expect(new Set(b.edits.map((e) => e.id)).size).toBe(2);
    expect(b.batchId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("checks the whole batch for overlaps", () => {
    const b = createBatch("abcdefghij", 1, [edit(1, 5, 1, 9, "x"), edit(1, 1, 1, 6, "y")]);
    expect(validateBatchRanges(b)).toBe(
      "Edit ranges overlap: edit targeting line 1 col 1 overlaps with edit targeting line 1 col 5.",
    );
  });
});

describe("decoration line maths", () => {
  const pending = (id: string, e: WorkspaceEdit): PendingEdit => ({
    id,
    range: {
      startLine: e.startLine,
      startColumn: e.startColumn,
      endLine: e.endLine,
      endColumn: e.endColumn,
    },
    newText: e.newText,
    status: "pending",
  });

  it.each([
    ["one line for one", [pending("a", edit(2, 1, 2, 3, "B"))], [["a", "l2\n", 2, 2]]],
    [
      "an empty new text still takes a line",
      [pending("a", edit(2, 1, 2, 3, ""))],
      [["a", "l2\n", 2, 2]],
    ],
    [
      "a trailing line feed ends the new lines; the line the range ends at is not covered",
      [pending("a", edit(2, 1, 3, 1, "x\ny\n"))],
      [["a", "l2\n", 2, 3]],
    ],
    [
      "lines put in before a line cover nothing and push the later edits down",
      [pending("a", edit(3, 1, 3, 1, "new\n")), pending("b", edit(4, 1, 4, 3, "D"))],
      [
        ["a", "", 3, 3],
        ["b", "l4\n", 5, 5],
      ],
    ],
    [
      "later edits shift by the lines earlier ones add",
      [pending("b", edit(4, 1, 4, 3, "D")), pending("a", edit(1, 1, 1, 3, "1\n2\n3"))],
      [
        ["a", "l1\n", 1, 3],
        ["b", "l4\n", 6, 6],
      ],
    ],
    [
      "and shrink by the lines they remove",
      [pending("a", edit(1, 1, 3, 3, "x")), pending("b", edit(5, 1, 5, 1, "y"))],
      [
        ["a", "l1\nl2\nl3\n", 1, 1],
        ["b", "l5\n", 3, 3],
      ],
    ],
  ])("%s", (_name, edits, expected) => {
    const d = computePerEditDecorations("l1\nl2\nl3\nl4\nl5", edits);
    expect(d.map((x) => [x.editId, x.oldText, x.newStartLine, x.newEndLine])).toEqual(expected);
  });
});

describe("stored batches", () => {
  it("round-trips a batch", () => {
    const b = createBatch("a", 1, [edit(1, 1, 1, 1, "x")]);
    saveBatch("s1", b);
    expect(loadBatch("s1")).toEqual(b);
  });

  it.each([
    ["not JSON", "{oops"],
    ["null", "null"],
    ["no snapshot", JSON.stringify({ batchId: "b", edits: [] })],
    ["empty id", JSON.stringify({ batchId: "", edits: [], preEditSnapshot: "" })],
    ["edits not a list", JSON.stringify({ batchId: "b", edits: {}, preEditSnapshot: "" })],
  ])("a stored value that is %s reads as no batch", (_name, raw) => {
    window.localStorage.setItem(PENDING_EDITS_KEY_PREFIX + "s1", raw);
    expect(loadBatch("s1")).toBeNull();
  });
});

describe("edits merged into a batch", () => {
  const snapshot = "one\ntwo\nthree\nfour";

  it("are carried back onto the snapshot through the earlier edits", () => {
    // The first call turns line 1 into three lines; the second names line 4 of that buffer.
    const first = createBatch(snapshot, 1, [edit(1, 1, 1, 4, "ONE\nuno\neins")]);
    const buffer = apply(snapshot, [edit(1, 1, 1, 4, "ONE\nuno\neins")]);
    expect(buffer.split("\n")[3]).toBe("two");
    const later = edit(4, 1, 4, 4, "TWO");
    const merged = mergeBatch(first, [later]);
    expect(merged.edits[1]!.range).toEqual({
      startLine: 2,
      startColumn: 1,
      endLine: 2,
      endColumn: 4,
    });
    // Settling every edit onto the snapshot gives what the buffer shows.
    const all = applyBatchEdits(merged);
    expect(all.ok && all.text).toBe(apply(buffer, [later]));
  });

  it.each([
    [
      "a column shift on the same line",
      [edit(1, 1, 1, 1, ">> ")],
      edit(1, 5, 1, 6, "N"),
      { startLine: 1, startColumn: 2, endLine: 1, endColumn: 3 },
    ],
    [
      "right after an earlier edit's text",
      [edit(2, 1, 2, 4, "TWO!")],
      edit(2, 5, 2, 5, "?"),
      { startLine: 2, startColumn: 4, endLine: 2, endColumn: 4 },
    ],
    [
      "after a deletion of whole lines",
      [edit(1, 1, 3, 1, "")],
      edit(1, 1, 1, 6, "3"),
      { startLine: 3, startColumn: 1, endLine: 3, endColumn: 6 },
    ],
  ])("%s", (_name, earlier, later, range) => {
    const b = createBatch(snapshot, 1, earlier);
    const r = rebaseOntoSnapshot(b, [later]);
    expect(r.ok && r.edits[0]).toMatchObject(range);
    const all = applyBatchEdits(mergeBatch(b, [later]));
    expect(all.ok && all.text).toBe(apply(apply(snapshot, earlier), [later]));
  });

  it("refuses an edit that lands inside an earlier edit's new text", () => {
    const b = createBatch(snapshot, 1, [edit(2, 1, 2, 4, "deux")]);
    expect(rebaseOntoSnapshot(b, [edit(2, 2, 2, 3, "E")])).toEqual({
      ok: false,
      error:
        "Edit ranges overlap: edit targeting line 2 col 1 overlaps with edit targeting line 2 col 2.",
    });
  });
});

describe("settling", () => {
  const snapshot = "a\nb\nc\nd";
  const edits = [edit(1, 1, 1, 2, "A"), edit(4, 1, 4, 2, "D")];

  it("accepting one and rejecting the other keeps only the accepted edit", () => {
    const b = createBatch(snapshot, 1, edits, ["x", "y"]);
    const settled = acceptEdit(rejectEdit(b, "y"), "x");
    expect(settleText(settled, apply(snapshot, edits))).toBe("A\nb\nc\nd");
  });

  it("reject all restores the snapshot exactly", () => {
    const b = rejectAll(createBatch(snapshot, 1, edits));
    expect(settleText(b, apply(snapshot, edits))).toBe(snapshot);
  });

  it.each([
    ["typed over the edit's line", (t: string) => t.replace("A", "let total = computeTotal(7);")],
    ["typed into the edit's line", (t: string) => t.replace("A", "A + typed more")],
  ])("never changes text the user wrote: %s", (_name, type) => {
    const b = rejectAll(createBatch(snapshot, 1, edits));
    const typed = type(apply(snapshot, edits));
    const typedLine = typed.split("\n")[0]!;
    const settled = settleText(b, typed) ?? typed;
    expect(settled.split("\n")).toContain(typedLine);
  });

  it("keeps what the user typed while the batch was pending", () => {
    const b = rejectEdit(acceptEdit(createBatch(snapshot, 1, edits, ["x", "y"]), "x"), "y");
    const typed = apply(snapshot, edits).replace("c", "c // mine");
    expect(settleText(b, typed)).toBe("A\nb\nc // mine\nd");
  });
});
