import { describe, expect, it } from "vitest";
import { cutAtWord } from "./notes";

// A box of `lines` lines of `width` characters, each of the text's own lines on its own.
const box =
  (width: number, lines = 2) =>
  (shown: string) => {
    const own = shown.split("\n");
    return own.length <= lines && own.every((line) => line.length <= width);
  };

describe("cutting release notes", () => {
  it.each([
    ["notes that fit stay whole", "Faster playback", box(40), "Faster playback"],
    [
      "a hidden third line: the kept line's full stop gives way to the one ellipsis",
      "Faster macro playback.\nScripts start in half the time.\nA third line.",
      box(40),
      "Faster macro playback.\nScripts start in half the time…",
    ],
    [
      "a long line ends at a word",
      "Faster macro playback and a calmer tray",
      box(20, 1),
      "Faster macro…",
    ],
    ["no comma before the ellipsis", "One, two, three four", box(10, 1), "One, two…"],
    ["the notes' own dots are not doubled", "Fixes... and more things", box(10, 1), "Fixes…"],
    ["a word longer than the room is cut inside it", "Supercalifragilistic", box(6, 1), "Super…"],
    ["no character is split", "😀😀😀😀", box(5, 1), "😀😀…"],
  ])("%s", (_, text, fits, shown) => {
    expect(cutAtWord(text, fits)).toBe(shown);
  });
});
