// Reading and describing hotkey binding values: a structured binding, or the display text
// that some callers keep instead.
import type { StructuredHotkeyBindingData } from "@/bridge/records";

export type HotkeyBindingValue = StructuredHotkeyBindingData | string | null | undefined;

export type BindingKind = "keyboard" | "mouse" | "hid";

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/**
 * Whether a stored value reads as a binding: key-combination text, or an object with a
 * `trigger` object naming its kind. Anything else is shown as unreadable, never trusted.
 */
export function isReadableBinding(value: unknown): value is StructuredHotkeyBindingData | string {
  if (typeof value === "string") return true;
  return isObject(value) && isObject(value.trigger) && typeof value.trigger.kind === "string";
}

/** The kind of input a binding waits for; a key-combination text is a keyboard binding. */
export function bindingKind(value: unknown): BindingKind | null {
  if (typeof value === "string") return "keyboard";
  if (!isReadableBinding(value)) return null;
  const kind = (value as StructuredHotkeyBindingData).trigger.kind;
  return kind === "keyboard" || kind === "mouse" || kind === "hid" ? kind : null;
}

export interface HotkeyDescription {
  keys: string[];
  device: string | null;
  hex: string | null;
  title?: string;
}

export interface HidEventLike {
  device_id?: string | null;
  usage_page: number;
  usage: number;
  raw_hex: string;
}

type ModifierWithDisplay = { display?: string };

export function isHotkeyBindingData(value: unknown): value is StructuredHotkeyBindingData {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  const trigger = v.trigger as Record<string, unknown> | null | undefined;
  return (
    v.version === 1 &&
    typeof v.display === "string" &&
    typeof v.modifier_flags === "number" &&
    Array.isArray(v.modifiers) &&
    typeof trigger === "object" &&
    trigger !== null &&
    typeof trigger.kind === "string" &&
    typeof trigger.display === "string"
  );
}

export function emptyHotkeyBinding(): StructuredHotkeyBindingData {
  return {
    version: 1,
    display: "",
    modifier_flags: 0,
    modifiers: [],
    trigger: {
      kind: "keyboard",
      display: "",
      data: [{ scan_code: 0, virtual_key: 0, flags: 0, delay: 0 }],
    },
  };
}

export function hotkeyDisplay(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null) {
    const display = (value as { display?: unknown }).display;
    if (typeof display === "string") return display;
  }
  return "";
}

const hexByte = (b: number) => (b & 0xff).toString(16).toUpperCase().padStart(2, "0");

/** The bytes as upper-case hex, without the "00" bytes. */
export function significantHex(data: readonly number[] | string): string {
  const parts = typeof data === "string" ? data.split(" ") : data.map(hexByte);
  return parts.filter((p) => p !== "" && p !== "00").join(" ");
}

export function hotkeyHexPreview(binding: StructuredHotkeyBindingData): string | null {
  if (binding.trigger?.kind !== "hid") return null;
  const raw = (binding.trigger.data as Partial<typeof binding.trigger.data> | undefined)?.raw_data;
  const hex = significantHex(Array.isArray(raw) ? raw.filter((b) => typeof b === "number") : []);
  return hex === "" ? null : hex;
}

export function hidEventKey(event: HidEventLike): string {
  return [event.device_id ?? "", event.usage_page, event.usage, event.raw_hex].join("|");
}

const VID_PID = /\s*\([0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\)/;

/** Reads a display text such as "Ctrl+Shift+USB Receiver (12AB:34CD) [01 00 2A]". */
export function parseHotkeyValue(text: string): HotkeyDescription {
  const bracket = text.indexOf(" [");
  if (bracket < 0) {
    return { keys: text.split("+").filter((p) => p !== ""), device: null, hex: null };
  }
  const head = text.slice(0, bracket);
  const hex = text.slice(bracket + 2, text.length - 1);
  const parts = head.split("+");
  const keys: string[] = [];
  let i = 0;
  for (; i < parts.length; i++) {
    const part = parts[i]!;
    if (part.includes(" ") || part.includes("(")) break;
    if (part !== "") keys.push(part);
  }
  const label = parts.slice(i).join("+");
  const stripped = label.replace(VID_PID, "").trim();
  const device = stripped !== "" ? stripped : label;
  return { keys, device: device === "" ? null : device, hex };
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function describeHotkeyValue(value: HotkeyBindingValue): HotkeyDescription {
  if (typeof value === "string") return parseHotkeyValue(value);
  if (!isReadableBinding(value)) return { keys: [], device: null, hex: null };
  // Stored records come from outside: every member is checked before it is shown.
  const modifiers = (Array.isArray(value.modifiers) ? (value.modifiers as unknown[]) : [])
    .map((m) => text(isObject(m) ? (m as ModifierWithDisplay).display : undefined))
    .filter((d) => d !== "");
  const trigger = value.trigger as unknown as Record<string, unknown>;
  const title = text(value.display);
  if (trigger.kind === "hid") {
    const data = isObject(trigger.data) ? trigger.data : {};
    return {
      keys: modifiers,
      device:
        (typeof data.product_name === "string" ? data.product_name : text(trigger.display)) || null,
      hex: hotkeyHexPreview(value),
      title,
    };
  }
  const keys = [...modifiers, text(trigger.display)].filter((k) => k !== "");
  return { keys, device: null, hex: null, title };
}
