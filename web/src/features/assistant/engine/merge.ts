// Three-way merge of the model's edits into a buffer the user changed meanwhile, by
// character patches located with fuzzy matching.
import DiffMatchPatch from "diff-match-patch";

export type MergeResult =
  | { ok: true; merged: string; hadConflicts: false }
  | { ok: true; merged: string; hadConflicts: true; conflictCount: number }
  | { ok: false; error: string };

function patcher(): DiffMatchPatch {
  const dmp = new DiffMatchPatch();
  windowedMatch(dmp);
  dmp.Diff_Timeout = 1;
  dmp.Diff_EditCost = 4;
  dmp.Patch_Margin = 4;
  dmp.Match_Threshold = 0.5;
  dmp.Match_Distance = 1000;
  dmp.Patch_DeleteThreshold = 0.5;
  dmp.Match_MaxBits = 32;
  return dmp;
}

/**
 * Locates each patch within the only stretch of text where a match can score under the
 * threshold. The result is the same as over the whole text, but the library's fuzzy search
 * allocates per error level an array as long as the text up to the patch, which makes
 * merging a long script take seconds.
 */
function windowedMatch(dmp: DiffMatchPatch): void {
  const whole = dmp.match_main.bind(dmp);
  dmp.match_main = (text: string, pattern: string, loc: number): number => {
    const reach = Math.ceil(dmp.Match_Distance * dmp.Match_Threshold) + pattern.length + 1;
    const at = Math.max(0, Math.min(loc, text.length));
    const from = Math.max(0, at - reach);
    const to = Math.min(text.length, at + reach + pattern.length);
    if (dmp.Match_Distance <= 0 || (from === 0 && to === text.length)) {
      return whole(text, pattern, loc);
    }
    const found = whole(text.slice(from, to), pattern, at - from);
    return found === -1 ? -1 : found + from;
  };
}

/** The text a change deletes and the text it inserts, each in order. */
function changeOf(dmp: DiffMatchPatch, from: string, to: string): [string, string] {
  const diffs = dmp.diff_main(from, to);
  dmp.diff_cleanupSemantic(diffs);
  let deleted = "";
  let inserted = "";
  for (const [op, text] of diffs) {
    if (op === DiffMatchPatch.DIFF_DELETE) deleted += text;
    else if (op === DiffMatchPatch.DIFF_INSERT) inserted += text;
  }
  return [deleted, inserted];
}

function sameChange(
  dmp: DiffMatchPatch,
  base: string,
  theirs: string,
  mine: string,
  merged: string,
): boolean {
  const [wantDeleted, wantInserted] = changeOf(dmp, base, theirs);
  const [gotDeleted, gotInserted] = changeOf(dmp, mine, merged);
  return wantDeleted === gotDeleted && wantInserted === gotInserted;
}

const plural = (n: number) => (n === 1 ? "patch" : "patches");

/** theirs = base with the model's edits; mine = the buffer now. */
export function threeWayMerge(base: string, theirs: string, mine: string): MergeResult {
  if (base === mine) return { ok: true, merged: theirs, hadConflicts: false };
  if (base === theirs) return { ok: true, merged: mine, hadConflicts: false };
  try {
    const dmp = patcher();
    const diffs = dmp.diff_main(base, theirs);
    dmp.diff_cleanupSemantic(diffs);
    dmp.diff_cleanupEfficiency(diffs);
    const patches = dmp.patch_make(base, diffs);
    if (patches.length === 0) return { ok: true, merged: mine, hadConflicts: false };
    const [merged, applied] = dmp.patch_apply(patches, mine);
    const p = applied.length;
    const f = applied.filter((ok) => !ok).length;
    if (f === 0) {
      // Fuzzy patching can "succeed" while it drops part of the model's change or eats the
      // user's: clean only when mine gained exactly what the model's change adds and lost
      // exactly what it takes away.
      if (sameChange(dmp, base, theirs, mine, merged))
        return { ok: true, merged, hadConflicts: false };
      return { ok: true, merged, hadConflicts: true, conflictCount: 1 };
    }
    if (f === p) {
      return {
        ok: false,
        error: `3-way merge failed: all ${f} ${plural(f)} could not be applied. The user's edits may have removed the code the model was trying to change. The model will re-read the buffer.`,
      };
    }
    return { ok: true, merged, hadConflicts: true, conflictCount: f };
  } catch (e) {
    return { ok: false, error: `3-way merge error: ${e instanceof Error ? e.message : String(e)}` };
  }
}

export function describeMergeResult(result: MergeResult): string {
  if (!result.ok) return result.error;
  if (result.hadConflicts) {
    const n = result.conflictCount;
    return `Merged with your local changes. ${n} ${plural(n)} could not be applied and were skipped — review the result carefully.`;
  }
  return "Merged with your local changes (no conflicts).";
}
