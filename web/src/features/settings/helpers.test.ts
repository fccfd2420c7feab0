import { describe, expect, it } from "vitest";
import type { HidDeviceInfo } from "@/bridge";
import { longDate } from "./AccountSection";
import { IGNORED_HID_KEY, groupDevices, ignoredPaths, readIgnored, stableKey } from "./hid";
import { initials } from "./ProfileAvatar";
import { nearestSection } from "./scrollTracking";

const dev = (path: string, vendor_id: number, product_id: number, product_name = "Pad") =>
  ({ path, product_name, usage_page: 0xff00, usage: 1, vendor_id, product_id }) as HidDeviceInfo;

describe("initials", () => {
  it.each([
    ["Ada Lovelace", "x@y.z", "AL"],
    ["mary ann evans", "x@y.z", "MA"],
    ["  plato  ", "x@y.z", "PL"],
    ["", "abby@example.test", "AB"],
    [null, "abby@example.test", "AB"],
    ["   ", "q", "Q"],
    [null, "", "?"],
    ["Émile Zola", "", "ÉZ"],
  ])("name %j, e-mail %j → %s", (name, email, expected) =>
    expect(initials(name, email)).toBe(expected),
  );
});

describe("longDate", () => {
  it.each([
    ["2024-03-15T12:00:00Z", "en", "March 15, 2024"],
    ["2024-03-15T12:00:00Z", "en-GB", "15 March 2024"],
    ["", "en", null],
    ["not a date", "en", null],
  ])("%j in %s → %j", (text, locale, expected) => expect(longDate(text, locale)).toBe(expected));
});

describe("HID grouping", () => {
  it("groups interfaces of one device by zero-filled lower-case vendor:product", () => {
    const groups = groupDevices([
      dev("a", 0x1234, 0x00ab, "Stream Pad"),
      dev("b", 0x0001, 0x0002, "Knob"),
      dev("c", 0x1234, 0x00ab, "Stream Pad (2)"),
    ]);
    expect(groups.map((g) => [g.key, g.name, g.devices.map((d) => d.path)])).toEqual([
      ["1234:00ab", "Stream Pad", ["a", "c"]],
      ["0001:0002", "Knob", ["b"]],
    ]);
  });

  it("names only plugged-in devices of ignored groups", () => {
    const devices = [dev("a", 0x1234, 0xab), dev("b", 1, 2), dev("c", 0x1234, 0xab)];
    expect(ignoredPaths(devices, new Set(["1234:00ab", "dead:beef"]))).toEqual(["a", "c"]);
    expect(ignoredPaths(devices, new Set(["dead:beef"]))).toEqual([]);
    expect(stableKey({ vendor_id: 0xffff, product_id: 0 })).toBe("ffff:0000");
  });

  it.each([
    ["missing", null, []],
    ["not JSON", "{", []],
    ["an object", '{"a":1}', []],
    ["mixed entries", '["1234:00ab", 5, null]', ["1234:00ab"]],
  ])("a stored set that is %s reads as %j", (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(IGNORED_HID_KEY, stored);
    expect([...readIgnored()]).toEqual(expected);
  });
});

describe("nearestSection", () => {
  it.each([
    ["the first card at the top", [0, 400, 900], 0, "general"],
    ["the second card just below the top", [-380, 20, 500], 0, "editor"],
    ["a tie goes to the earlier card", [-50, 50, 600], 0, "general"],
    ["the pane itself lower on the page", [100, 700, 1200], 90, "general"],
    ["the last card scrolled to", [-1200, -600, -10], 0, "hid"],
  ])("%s", (_name, tops, paneTop, expected) => {
    const ids = ["general", "editor", "hid"] as const;
    expect(
      nearestSection(
        ids.map((id, i) => ({ id, top: tops[i]! })),
        paneTop,
      ),
    ).toBe(expected);
  });
});
