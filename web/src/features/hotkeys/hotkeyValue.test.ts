import { describe, expect, it } from "vitest";
import type { StructuredHotkeyBindingData } from "@/bridge/records";
import {
  describeHotkeyValue,
  emptyHotkeyBinding,
  hidEventKey,
  hotkeyDisplay,
  hotkeyHexPreview,
  isHotkeyBindingData,
  parseHotkeyValue,
  significantHex,
} from "./hotkeyValue";

const mod = (display: string) => ({ display, virtual_key: 0, scan_code: 0 });

function hid(raw: number[], productName: string | null = "Pad", modifiers = [mod("Ctrl")]) {
  return {
    version: 1,
    display: "Ctrl+Pad [01]",
    modifier_flags: 2,
    modifiers,
    trigger: {
      kind: "hid",
      display: "Trigger label",
      data: {
        usage_page: 0xff00,
        usage: 1,
        raw_data: raw,
        raw_hex: raw.map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" "),
        product_name: productName,
        device_id: "dev",
      },
    },
  } as StructuredHotkeyBindingData;
}

describe("parseHotkeyValue", () => {
  it.each([
    ["Ctrl+Shift+K", ["Ctrl", "Shift", "K"], null, null],
    ["Ctrl++K", ["Ctrl", "K"], null, null],
    ["", [], null, null],
    // Without " [" no part is ever a device, even with a space in it.
    ["Ctrl+Page Up", ["Ctrl", "Page Up"], null, null],
    [
      "Ctrl+Shift+USB Receiver (12AB:34CD) [01 00 2A]",
      ["Ctrl", "Shift"],
      "USB Receiver",
      "01 00 2A",
    ],
    // A one-word device name reads as a key: no device.
    ["Ctrl+Pad [01 02]", ["Ctrl", "Pad"], null, "01 02"],
    ["Alt+My Pad+Extra (0001:0002) [FF]", ["Alt"], "My Pad+Extra", "FF"],
    // When only the ids remain, the label stays as it was.
    ["(12AB:34CD) [01]", [], "(12AB:34CD)", "01"],
    ["Left Pad [00 00]", [], "Left Pad", "00 00"],
  ])("%j", (text, keys, device, hex) => {
    expect(parseHotkeyValue(text)).toEqual({ keys, device, hex });
  });
});

describe("describeHotkeyValue", () => {
  it.each([
    [
      "a keyboard binding: modifiers then the trigger",
      {
        ...emptyHotkeyBinding(),
        display: "LCtrl+Shift+A",
        modifiers: [mod("LCtrl"), mod("Shift")],
        trigger: { kind: "keyboard", display: "A", data: [] },
      } as StructuredHotkeyBindingData,
      { keys: ["LCtrl", "Shift", "A"], device: null, hex: null, title: "LCtrl+Shift+A" },
    ],
    ["an empty binding", emptyHotkeyBinding(), { keys: [], device: null, hex: null, title: "" }],
    [
      "an HID binding: modifiers, product and significant hex",
      hid([1, 0, 0x2a]),
      { keys: ["Ctrl"], device: "Pad", hex: "01 2A", title: "Ctrl+Pad [01]" },
    ],
    [
      "an HID binding of zero bytes has no hex",
      hid([0, 0]),
      { keys: ["Ctrl"], device: "Pad", hex: null, title: "Ctrl+Pad [01]" },
    ],
    [
      "an HID binding without a product name takes the trigger's display",
      hid([3], null),
      { keys: ["Ctrl"], device: "Trigger label", hex: "03", title: "Ctrl+Pad [01]" },
    ],
    [
      "a binding without modifiers",
      { ...hid([3]), modifiers: undefined } as unknown as StructuredHotkeyBindingData,
      { keys: [], device: "Pad", hex: "03", title: "Ctrl+Pad [01]" },
    ],
    ["a text", "Alt+F4", { keys: ["Alt", "F4"], device: null, hex: null }],
  ])("%s", (_name, value, expected) => {
    expect(describeHotkeyValue(value)).toEqual(expected);
  });
});

describe("hex helpers", () => {
  it.each([
    [[0, 1, 0xab, 0], "01 AB"],
    [[0, 0], ""],
    ["00 1F 00 2a", "1F 2a"],
    ["", ""],
  ] as const)("significantHex(%j) is %j", (input, expected) => {
    expect(significantHex(input as number[] | string)).toBe(expected);
  });

  it("hotkeyHexPreview is null for zero bytes and for other kinds", () => {
    expect(hotkeyHexPreview(hid([0, 0, 0]))).toBeNull();
    expect(hotkeyHexPreview(emptyHotkeyBinding())).toBeNull();
    expect(hotkeyHexPreview(hid([0, 5]))).toBe("05");
  });

  it("hidEventKey tells reports apart by device id", () => {
    const report = { usage_page: 65280, usage: 1, raw_hex: "01 02" };
    expect(hidEventKey(report)).toBe("|65280|1|01 02");
    expect(hidEventKey({ ...report, device_id: "a" })).not.toBe(
      hidEventKey({ ...report, device_id: "b" }),
    );
  });
});

describe("isHotkeyBindingData and hotkeyDisplay", () => {
  it.each([
    [emptyHotkeyBinding(), true],
    [{ ...emptyHotkeyBinding(), version: 2 }, false],
    [{ ...emptyHotkeyBinding(), modifiers: {} }, false],
    [{ ...emptyHotkeyBinding(), trigger: { kind: "keyboard" } }, false],
    ["Ctrl+A", false],
    [null, false],
  ])("%j is a binding: %s", (value, expected) => {
    expect(isHotkeyBindingData(value)).toBe(expected);
  });

  it.each([
    [hid([1]), "Ctrl+Pad [01]"],
    ["Ctrl+A", "Ctrl+A"],
    [42, ""],
    [null, ""],
  ])("hotkeyDisplay(%j) is %j", (value, expected) => {
    expect(hotkeyDisplay(value)).toBe(expected);
  });
});
