import { describe, expect, it } from "vitest";
import type { InputEvent } from "@/bridge";
import {
  bumpDelayBeforeNext,
  connectorWidth,
  duplicateAbove,
  duplicateBelow,
  getMouseInfo,
  NO_SELECTION,
  nudgeSelected,
  parseDelay,
  remapStep,
  shiftSelect,
  stripTags,
  tagEvents,
  toggleSelect,
  isStopClick,
  type TaggedStep,
} from "./steps";

const key = (delay: number, vk = 65, flags = 0): InputEvent => ({
  event_type: "Keyboard",
  delay,
  data: { scan_code: 30, virtual_key: vk, flags, delay: 0, device_id: "kbd" },
});
const mouse = (button_flags: number, button_data = 0): InputEvent => ({
  event_type: "Mouse",
  delay: 0,
  data: { button_flags, button_data, mouse_flags: 0, x: 1, y: 2 },
});

/** Each step's absolute time: what a duplicate must not change for the steps around it. */
const times = (steps: readonly TaggedStep[]) => {
  let t = 0;
  return steps.map((s) => (t += s.delay));
};

describe("delays", () => {
  it.each([
    ["-5", 0],
    ["12.5", 13],
    ["12.4", 12],
    ["", 0],
    ["abc", 0],
    ["250", 250],
  ])("typing %j stores %i", (text, ms) => {
    expect(parseDelay(text)).toBe(ms);
  });

  it.each([
    [0, 56],
    [500, 60],
    [2000, 100],
  ])("a delay of %i ms draws a %i px connector", (delay, px) => {
    expect(connectorWidth(delay)).toBe(px);
  });

  it("-10ms never goes below 0; only selected steps change", () => {
    const steps = tagEvents([key(4), key(50), key(50)]);
    expect(nudgeSelected(steps, new Set([0, 1]), -10).map((s) => s.delay)).toEqual([0, 40, 50]);
  });

  it("+100 ms before next on the last step changes nothing", () => {
    const steps = tagEvents([key(10), key(20)]);
    expect(bumpDelayBeforeNext(steps, 0, 100).map((s) => s.delay)).toEqual([10, 120]);
    expect(bumpDelayBeforeNext(steps, 1, 100).map((s) => s.delay)).toEqual([10, 20]);
  });
});

describe("duplicates keep the timing", () => {
  const steps = tagEvents([key(100, 65), key(30, 66), key(70, 67)]);

  it.each([
    ["above the middle", duplicateAbove, 1, [66, 66, 67], [100, 130, 130, 200]],
    ["below the middle", duplicateBelow, 1, [66, 66, 67], [100, 130, 200, 200]],
    ["below the last", duplicateBelow, 2, [66, 67, 67], [100, 130, 200, 200]],
  ])("%s", (_name, op, index, keys, expected) => {
    const out = op(steps, index);
    expect(out.slice(1).map((s) => (s.event_type === "Keyboard" ? s.data.virtual_key : 0))).toEqual(
      keys,
    );
    expect(times(out)).toEqual(expected);
    expect(new Set(out.map((s) => s._uid)).size).toBe(4);
  });

  it("a copy is deep: changing it leaves the original", () => {
    const out = duplicateBelow(steps, 0);
    (out[1] as Extract<TaggedStep, { event_type: "Keyboard" }>).data.virtual_key = 1;
    expect((out[0] as Extract<TaggedStep, { event_type: "Keyboard" }>).data.virtual_key).toBe(65);
  });
});

describe("selection", () => {
  it("tick 2, shift-click 5, then shift-click 0", () => {
    let sel = toggleSelect(NO_SELECTION, 2, true);
    sel = shiftSelect(sel, 5);
    expect([...sel.indices].sort()).toEqual([2, 3, 4, 5]);
    sel = shiftSelect(sel, 0);
    expect([...sel.indices].sort()).toEqual([0, 1, 2, 3, 4, 5]);
    expect(sel.anchor).toBe(0);
  });

  it("a shift-click with no anchor selects only that step", () => {
    expect([...shiftSelect(NO_SELECTION, 3).indices]).toEqual([3]);
  });
});

describe("mouse labels", () => {
  it.each([
    [1, 0, "Left Click", false, false],
    [8, 0, "Right Click", true, false],
    [512, 0, "Mouse 5", true, false],
    [1024, -120, "Scroll Down", false, true],
    [1024, 120, "Scroll Up", false, true],
    [2048, 0, "Scroll Left", false, true],
    [2048, 5, "Scroll Right", false, true],
    [0, 0, "Mouse", false, false],
    [1 | 2, 0, "Left Click", false, false],
  ])("flags %i, data %i read %s", (flags, data, label, release, wheel) => {
    expect(getMouseInfo(flags, data)).toEqual({ label, release, wheel });
  });
});

describe("recording and remapping", () => {
  it.each([
    [mouse(1), true, true],
    [mouse(2), true, true],
    [mouse(1), false, false],
    [mouse(4), true, false],
    [key(0), true, false],
  ])("step %j over the button %s is the stop click: %s", (step, over, stop) => {
    expect(isStopClick(step, over)).toBe(stop);
  });

  it.each([
    [
      "a press",
      0,
      { virtual_key: 66, scan_code: 48, flags: 0x01, delay: 0, device_id: "pad" },
      0x01,
      "pad",
    ],
    [
      "a key-up step stays up",
      0x80,
      { virtual_key: 66, scan_code: 48, flags: 0, delay: 0 },
      0x80,
      "kbd",
    ],
  ])("%s", (_name, ownFlags, event, flags, device) => {
    const [step] = tagEvents([key(20, 65, ownFlags)]);
    const out = remapStep(step!, event);
    expect(out).toMatchObject({
      delay: 20,
      data: { virtual_key: 66, scan_code: 48, flags, device_id: device },
    });
  });

  it("tags come off before a save", () => {
    expect(stripTags(tagEvents([key(5)]))).toEqual([key(5)]);
  });
});
