import DiffMatchPatch from "diff-match-patch";
import { describe, expect, it } from "vitest";
import { describeMergeResult, threeWayMerge } from "./merge";

const base = "function a() {\n  return 1;\n}\n\nfunction b() {\n  return 2;\n}\n";

describe("three-way merge", () => {
  it.each([
    [
      "base equals mine takes theirs",
      base,
      base.replace("1;", "10;"),
      base,
      base.replace("1;", "10;"),
    ],
    ["base equals theirs keeps mine", base, base, base + "// x\n", base + "// x\n"],
    [
      "both sides change different places",
      base,
      base.replace("return 1;", "return 10;"),
      base.replace("return 2;", "return 20;"),
      base.replace("return 1;", "return 10;").replace("return 2;", "return 20;"),
    ],
  ])("%s", (_name, b, theirs, mine, merged) => {
    const r = threeWayMerge(b, theirs, mine);
    expect(r).toEqual({ ok: true, merged, hadConflicts: false });
    expect(describeMergeResult(r)).toBe("Merged with your local changes (no conflicts).");
  });

  const lines = "let a = 1;\nlet b = 2;\nlet c = 3;\n";
  const body = Array.from({ length: 8 }, (_, i) => `  Console.Log("step ${i}");`).join("\n");
  const long = `function a() {\n${body}\n}\nfunction keep() {\n  return 1;\n}\n`;
  it.each([
    [
      "the user changed the line the model deletes",
      lines,
      "let a = 1;\nlet c = 3;\n",
      lines.replace("2;", "22;"),
    ],
    [
      "the user added to that line",
      lines,
      "let a = 1;\nlet c = 3;\n",
      lines.replace("2;", "2; // note"),
    ],
    [
      "the user changed a function the model deletes",
      long,
      long.slice(long.indexOf("function keep")),
      long.replace("step 3", "step three"),
    ],
  ])("a patch that lands only in part is not clean: %s", (_name, b, theirs, mine) => {
    const r = threeWayMerge(b, theirs, mine);
    expect(r.ok && r.hadConflicts).toBe(true);
    expect(describeMergeResult(r)).toMatch(/could not be applied and were skipped/);
  });

  it("fails when the user removed the only code the model changed", () => {
    const r = threeWayMerge(
      "header();\nfunction target() { return compute(alpha, beta); }\nfooter();\n",
      "header();\nfunction target() { return compute(alpha, gamma); }\nfooter();\n",
      "header();\nsomethingCompletelyDifferentWasWrittenHere(1, 2, 3, 4);\nfooter();\n",
    );
    expect(describeMergeResult(r)).toMatch(
      /^3-way merge failed: all 1 patch could not be applied\./,
    );
    expect(describeMergeResult(r)).toBe(
      "3-way merge failed: all 1 patch could not be applied. The user's edits may have removed the code the model was trying to change. The model will re-read the buffer.",
    );
  });

  it("reports the patches it had to skip", () => {
    const b = [
      "const greeting = await Clipboard.ReadText();",
      "Keyboard.Type(greeting.toUpperCase());",
      "for (const row of table) { Mouse.Click(row.x, row.y); }",
      "",
    ].join("\n");
    const theirs = b
      .replace("toUpperCase", "toLowerCase")
      .replace("row.x, row.y", "row.left, row.top");
    const mine = b.replace(
      "Keyboard.Type(greeting.toUpperCase());",
      "Screen.Capture(0, 0, 640, 480);",
    );
    const r = threeWayMerge(b, theirs, mine);
    expect(r).toMatchObject({ ok: true, hadConflicts: true, conflictCount: 1 });
    expect(r.ok && r.merged).toBe(mine.replace("row.x, row.y", "row.left, row.top"));
    expect(describeMergeResult(r)).toBe(
      "Merged with your local changes. 1 patch could not be applied and were skipped — review the result carefully.",
    );
    expect(
      describeMergeResult({ ok: true, merged: "", hadConflicts: true, conflictCount: 2 }),
    ).toMatch(/^Merged with your local changes\. 2 patches could not/);
  });

  it("locates patches in a long text as the library does over the whole text", () => {
    const lines = Array.from({ length: 400 }, (_, i) => `step(${i}, "label ${i % 7}");`);
    const b = lines.join("\n");
    const theirs = lines
      .map((l, i) => (i % 20 === 0 ? l.replace("step", "await step") : l))
      .join("\n");
    // The user shifted every line and touched the context of some of the model's changes.
    const mine = lines
      .map((l, i) =>
        i % 13 === 0 ? `  ${l} // moved` : i % 40 === 1 ? l.replace("label", "lbl") : l,
      )
      .join("\n");
    const dmp = new DiffMatchPatch();
    Object.assign(dmp, {
      Diff_Timeout: 1,
      Diff_EditCost: 4,
      Patch_Margin: 4,
      Match_Threshold: 0.5,
      Match_Distance: 1000,
      Patch_DeleteThreshold: 0.5,
    });
    const diffs = dmp.diff_main(b, theirs);
    dmp.diff_cleanupSemantic(diffs);
    dmp.diff_cleanupEfficiency(diffs);
    const [expected, applied] = dmp.patch_apply(dmp.patch_make(b, diffs), mine);
    const r = threeWayMerge(b, theirs, mine);
    expect(r.ok && r.merged).toBe(expected);
    expect(r.ok && r.hadConflicts ? r.conflictCount : 0).toBe(applied.filter((x) => !x).length);
  });
});
