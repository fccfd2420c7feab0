// Release notes in a box of a few lines: cut at a word with one ellipsis, as a reader expects,
// never after the notes' own full stop ("time.…") nor inside a word.

const ELLIPSIS = "…";
// What may end the kept part before the ellipsis: blanks and the punctuation that would
// stand next to it.
const TRAILING = /[\s.,;:!?…\-–—]+$/u;

const withEllipsis = (kept: string) => kept.replace(TRAILING, "") + ELLIPSIS;

/** The largest index in [0, count) whose candidate fits, or -1; `fits` grows with the index. */
function lastFitting(count: number, fits: (index: number) => boolean): number {
  let lo = 0;
  let hi = count - 1;
  let best = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (fits(mid)) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

/**
 * The whole text when it fits, else the longest start of it that ends at a word, followed by
 * one ellipsis. A first word too long for the room is cut inside it (at a character, never
 * inside one).
 */
export function cutAtWord(text: string, fits: (shown: string) => boolean): string {
  if (fits(text)) return text;
  const wordEnds = Array.from(text.matchAll(/\S+/gu), (m) => m.index + m[0].length);
  const word = lastFitting(wordEnds.length, (i) => fits(withEllipsis(text.slice(0, wordEnds[i]))));
  if (word >= 0) return withEllipsis(text.slice(0, wordEnds[word]));
  const chars = Array.from(text.trimStart());
  const kept = lastFitting(chars.length, (i) => fits(chars.slice(0, i + 1).join("") + ELLIPSIS));
  return chars.slice(0, kept + 1).join("") + ELLIPSIS;
}
