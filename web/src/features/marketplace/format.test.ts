import { describe, expect, it } from "vitest";
import { formatDownloads, formatRating, timeAgo } from "./format";

describe("download counts", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1_000, "1K"],
    [1_999, "1K"],
    [999_999, "999K"],
    [1_000_000, "1M"],
    [2_500_000, "2M"],
  ])("%i shows as %s", (n, text) => expect(formatDownloads(n)).toBe(text));
});

describe("ratings", () => {
  it.each([
    ["4.25", "4.3"],
    ["4.24", "4.2"],
    ["4.0", "4"],
    ["5.00", "5"],
    ["1.05", "1.1"],
    ["", "0"],
    [null, "0"],
    [undefined, "0"],
    ["not a number", "0"],
  ])("%s shows as %s", (average, text) => expect(formatRating(average)).toBe(text));
});

describe("ages", () => {
  const now = Date.parse("2026-06-01T12:00:00Z");
  const ago = (ms: number) => timeAgo(new Date(now - ms).toISOString(), now);
  const s = 1000;
  const min = 60 * s;
  const h = 60 * min;
  const d = 24 * h;
  it.each([
    ["45 seconds", 45 * s, "just now"],
    ["59.9 seconds", 59_900, "just now"],
    ["a minute", min, "1m ago"],
    ["59 minutes", 59 * min, "59m ago"],
    ["90 minutes", 90 * min, "1h ago"],
    ["23 hours", 23 * h, "23h ago"],
    ["a day", d, "1d ago"],
    ["29 days", 29 * d, "29d ago"],
    ["30 days", 30 * d, "1mo ago"],
    ["359 days", 359 * d, "11mo ago"],
    ["360 days", 360 * d, "1y ago"],
    ["362 days", 362 * d, "1y ago"],
    ["400 days", 400 * d, "1y ago"],
    ["730 days", 730 * d, "2y ago"],
    ["a time in the future", -5 * min, "just now"],
  ])("%s shows as %s", (_n, ms, text) => expect(ago(ms)).toBe(text));
});
