// The shapes the core reads macros and profiles with, so the service never keeps a record
// the core would refuse: one refused record fails the core's whole push of its kind, and
// with it every macro or profile of the user. Each record is a table of fields; a record is
// a JSON object (members matched exactly, others skipped unread) or an array of its fields in
// order. Numbers must be integers written without fraction or exponent that fit the field.
import { HttpError } from "./http.js";

/** What a number literal JSON.parse would blur is replaced with before the check (exactNumbers). */
export const LITERAL = "\u0000literal";

type Check = (v: unknown, at: string) => void;

const refuse = (detail: string): never => {
  throw new HttpError(422, detail);
};
const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v);
const describe = (v: unknown): string =>
  v === null
    ? "null"
    : Array.isArray(v)
      ? "a list"
      : isObject(v)
        ? LITERAL in v
          ? `the number ${String(v[LITERAL])}`
          : "an object"
        : typeof v === "string"
          ? "a text"
          : typeof v === "number"
            ? `the number ${v}`
            : String(v);

const integer =
  (min: bigint, max: bigint): Check =>
  (v, at) => {
    let n: bigint | null = null;
    if (typeof v === "number" && Number.isSafeInteger(v)) n = BigInt(v);
    else if (isObject(v) && typeof v[LITERAL] === "string" && /^-?[0-9]+$/.test(v[LITERAL]))
      n = BigInt(v[LITERAL]);
    if (n === null)
      return refuse(
        `${at} must be a whole number written without a fraction or exponent, not ${describe(v)}`,
      );
    if (n < min || n > max) refuse(`${at} must be a whole number from ${min} to ${max}`);
  };

const u8 = integer(0n, 255n);
const u16 = integer(0n, 65_535n);
const u32 = integer(0n, 4_294_967_295n);
const u64 = integer(0n, 18_446_744_073_709_551_615n);
const i32 = integer(-2_147_483_648n, 2_147_483_647n);
const text: Check = (v, at) =>
  typeof v === "string" ? undefined : refuse(`${at} must be a text, not ${describe(v)}`);
const optText: Check = (v, at) => (v === null ? undefined : text(v, at));
const bool: Check = (v, at) =>
  typeof v === "boolean" ? undefined : refuse(`${at} must be true or false, not ${describe(v)}`);

/** The UUID texts the core reads: 32 hex digits, 8-4-4-4-12, that in braces, or behind "urn:uuid:". */
const HYPHENATED = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const UUID_FORMS = new RegExp(
  `^(?:[0-9a-fA-F]{32}|${HYPHENATED}|\\{${HYPHENATED}\\}|urn:uuid:${HYPHENATED})$`,
);
const uuid: Check = (v, at) =>
  typeof v === "string" && UUID_FORMS.test(v) ? undefined : refuse(`${at} must be a UUID text`);

const listOf =
  (each: Check, max = Infinity): Check =>
  (v, at) => {
    if (!Array.isArray(v)) return refuse(`${at} must be a list, not ${describe(v)}`);
    if (v.length > max) refuse(`${at} holds more than ${max} entries`);
    v.forEach((el, i) => each(el, `${at}[${i}]`));
  };

interface Shape {
  name: string;
  /** Field, its check, whether it must be given. */
  fields: [string, Check, boolean][];
  /** Elements an array form needs at least. */
  minArray: number;
  arrays?: boolean;
}

const record =
  (shape: Shape): Check =>
  (v, at) => {
    if (Array.isArray(v) && shape.arrays !== false) {
      if (v.length < shape.minArray || v.length > shape.fields.length)
        refuse(
          `${at} as a list must hold ${shape.minArray === shape.fields.length ? shape.minArray : `${shape.minArray} to ${shape.fields.length}`} entries`,
        );
      v.forEach((el, i) => shape.fields[i]![1](el, `${at}[${i}]`));
      return;
    }
    if (!isObject(v) || LITERAL in v)
      return refuse(
        `${at} must be ${shape.arrays === false ? "" : "a list or "}a JSON object (${shape.name}), not ${describe(v)}`,
      );
    for (const [name, check, required] of shape.fields) {
      if (!Object.hasOwn(v, name)) {
        if (required) refuse(`${at}.${name} is missing`);
        continue;
      }
      check(v[name], `${at}.${name}`);
    }
  };

const keyEvent = record({
  name: "key event",
  fields: [
    ["scan_code", u32, true],
    ["virtual_key", u16, true],
    ["flags", u32, true],
    ["delay", u64, false],
    ["device_id", optText, false],
  ],
  minArray: 3,
});

const mouseEvent = record({
  name: "mouse event",
  fields: [
    ["button_flags", u32, true],
    ["button_data", i32, true],
    ["mouse_flags", u32, true],
    ["x", i32, true],
    ["y", i32, true],
    ["device_id", optText, false],
  ],
  minArray: 5,
});

/** A tagged record: the tag names which fields follow, in the object or after the tag in a list. */
const tagged =
  (tagField: string, variants: Record<string, [string, Check, boolean][]>): Check =>
  (v, at) => {
    const names = Object.keys(variants);
    const tagOf = (tag: unknown, where: string) => {
      if (typeof tag !== "string") return refuse(`${where} must be a text, not ${describe(tag)}`);
      if (!Object.hasOwn(variants, tag))
        return refuse(`${where} must be one of ${names.join(", ")}, not ${JSON.stringify(tag)}`);
      return variants[tag]!;
    };
    if (Array.isArray(v)) {
      if (v.length === 0) return refuse(`${at}.${tagField} is missing`);
      const fields = tagOf(v[0], `${at}[0]`);
      const rest = v.slice(1);
      const min = fields.filter(([, , required]) => required).length;
      if (rest.length < min || rest.length > fields.length)
        refuse(
          `${at} as a list must hold the tag and ${min === fields.length ? min : `${min} to ${fields.length}`} entries`,
        );
      rest.forEach((el, i) => fields[i]![1](el, `${at}[${i + 1}]`));
      return;
    }
    if (!isObject(v) || LITERAL in v)
      return refuse(`${at} must be a list or a JSON object, not ${describe(v)}`);
    if (!Object.hasOwn(v, tagField)) return refuse(`${at}.${tagField} is missing`);
    record({ name: tagField, fields: tagOf(v[tagField], `${at}.${tagField}`), minArray: 0 })(v, at);
  };

const step = tagged("event_type", {
  Keyboard: [
    ["data", keyEvent, true],
    ["delay", u64, false],
  ],
  Mouse: [
    ["data", mouseEvent, true],
    ["delay", u64, false],
  ],
  // An HID step's data is skipped unread.
  Hid: [["delay", u64, false]],
});

const modifier = record({
  name: "modifier",
  fields: [
    ["display", text, true],
    ["scan_code", u32, true],
    ["virtual_key", u16, true],
    ["flags", u32, true],
    ["delay", u64, false],
    ["device_id", optText, false],
  ],
  minArray: 4,
});

const hidReport = record({
  name: "HID report",
  fields: [
    ["usage_page", u16, true],
    ["usage", u16, true],
    ["raw_data", listOf(u8), true],
    ["raw_hex", text, true],
    ["product_name", optText, false],
    ["device_id", optText, false],
  ],
  minArray: 4,
});

const trigger = tagged("kind", {
  keyboard: [
    ["display", text, true],
    ["data", listOf(keyEvent), true],
  ],
  mouse: [
    ["display", text, true],
    ["data", mouseEvent, true],
  ],
  hid: [
    ["display", text, true],
    ["data", hidReport, true],
  ],
});

const bindingRecord = record({
  name: "hotkey binding",
  fields: [
    ["version", u8, false],
    ["display", text, true],
    ["modifier_flags", u16, false],
    ["modifiers", listOf(modifier), false],
    ["trigger", trigger, true],
  ],
  minArray: 0,
  arrays: false,
});

// Only the structured form: the text of a key combination is refused here.
const binding: Check = (v, at) =>
  isObject(v) && !(LITERAL in v) && Object.hasOwn(v, "trigger")
    ? bindingRecord(v, at)
    : refuse(`${at} must be a hotkey binding object with a trigger`);

const mapping = record({
  name: "mapping",
  fields: [
    ["key", binding, true],
    ["block_input", bool, true],
    ["resource_id", uuid, true],
    ["resource_type", text, true],
    ["mode", text, true],
  ],
  minArray: 5,
});

/** The steps of a macro (`content`). */
export const checkSteps = (max: number): Check => listOf(step, max);
/** The mappings of a profile. */
export const checkMappings = (max: number): Check => listOf(mapping, max);

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const wellFormed = (s: string): boolean => !LONE_SURROGATE.test(s);

/** Every text of a value, member names included, must be well-formed: the core reads UTF-8 only. */
export function checkWellFormed(v: unknown, at: string): void {
  const stack: [unknown, string][] = [[v, at]];
  while (stack.length > 0) {
    const [x, where] = stack.pop()!;
    if (typeof x === "string") {
      if (!wellFormed(x)) refuse(`${where} holds a lone surrogate, which is no character`);
    } else if (Array.isArray(x)) x.forEach((el, i) => stack.push([el, `${where}[${i}]`]));
    else if (isObject(x))
      for (const [k, el] of Object.entries(x)) {
        if (!wellFormed(k))
          refuse(`${where} has a member name with a lone surrogate, which is no character`);
        stack.push([el, `${where}.${k}`]);
      }
  }
}

/**
 * Parses JSON text (already bounded and known to be valid) with every number literal that
 * JSON.parse would blur (a fraction or exponent, more than 15 digits) kept as
 * {LITERAL: "its text"}, so the checks see what was written.
 */
export function exactNumbers(text: string): Record<string, unknown> {
  let out = "";
  let from = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
      continue;
    }
    if (c === 0x22) {
      inString = true;
      continue;
    }
    if (c !== 0x2d && (c < 0x30 || c > 0x39)) continue;
    let end = i;
    while (end < text.length && /[-+.eE0-9]/.test(text[end]!)) end++;
    const literal = text.slice(i, end);
    if (/[.eE]/.test(literal) || literal.replace("-", "").length > 15) {
      out += text.slice(from, i) + `{"${LITERAL.replace("\u0000", "\\u0000")}":"${literal}"}`;
      from = end;
    }
    i = end - 1;
  }
  return JSON.parse(out + text.slice(from)) as Record<string, unknown>;
}
