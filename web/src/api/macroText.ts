// The text of a macro as the sync hands it to the core. The core reads a record written as the
// list of its fields in their declared order as it reads the object, so each step goes as a
// list: a third of the object's text, which a set of 10,000 long macros makes tens of MiB
// shorter. A step the table does not describe exactly goes as the object it is, so the core
// reads, and refuses, what the page holds just as before. The lists are made as values and
// written by JSON.stringify, whose text of each number and string is the object form's own.

type FieldKind = "u16" | "u32" | "u64" | "i32" | "device";

interface FieldSpec {
  name: string;
  kind: FieldKind;
  /** Absent: the core's default. Only a field whose default the list can spell may be absent. */
  optional?: boolean;
}

/** Each step's data, in the core's field order. */
const STEP_DATA: Record<"Keyboard" | "Mouse", readonly FieldSpec[]> = {
  Keyboard: [
    { name: "scan_code", kind: "u32" },
    { name: "virtual_key", kind: "u16" },
    { name: "flags", kind: "u32" },
    { name: "delay", kind: "u64", optional: true },
    { name: "device_id", kind: "device", optional: true },
  ],
  Mouse: [
    { name: "button_flags", kind: "u32" },
    { name: "button_data", kind: "i32" },
    { name: "mouse_flags", kind: "u32" },
    { name: "x", kind: "i32" },
    { name: "y", kind: "i32" },
    { name: "device_id", kind: "device", optional: true },
  ],
};

/** What an absent optional field reads as, written where a later field is present. */
const DEFAULT_VALUE: Record<FieldKind, number | null> = {
  u16: 0,
  u32: 0,
  u64: 0,
  i32: 0,
  device: null,
};

const inRange = (v: unknown, min: number, max: number): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= min && v <= max;

/** Whether the core takes the value as it is for a field of this kind. */
function fits(kind: FieldKind, v: unknown): boolean {
  switch (kind) {
    case "u16":
      return inRange(v, 0, 0xffff);
    case "u32":
      return inRange(v, 0, 0xffffffff);
    case "u64":
      return inRange(v, 0, Number.MAX_SAFE_INTEGER);
    case "i32":
      return inRange(v, -0x80000000, 0x7fffffff);
    case "device":
      return v === null || typeof v === "string";
  }
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" &&
  v !== null &&
  !Array.isArray(v) &&
  Object.getPrototypeOf(v) === Object.prototype;

// Member counts by for-in, which allocates nothing: a set runs to half a million steps.
function memberCount(object: Record<string, unknown>): number {
  let count = 0;
  // eslint-disable-next-line @typescript-eslint/no-unused-vars -- only counted
  for (const _ in object) count += 1;
  return count;
}

/** `[f1,f2,...]`, trailing absent fields left out; undefined when the data is not exactly the table's. */
function dataList(fields: readonly FieldSpec[], data: unknown): unknown[] | undefined {
  if (!isPlainObject(data)) return undefined;
  const list: unknown[] = [];
  let absent = 0; // absent optional fields, written only when a later field is present
  let present = 0;
  for (const field of fields) {
    const value = data[field.name];
    if (value === undefined) {
      if (!field.optional) return undefined;
      absent += 1;
      continue;
    }
    if (!fits(field.kind, value)) return undefined;
    for (; absent > 0; absent--) list.push(DEFAULT_VALUE[fields[list.length]!.kind]);
    list.push(value);
    present += 1;
  }
  // A member the table does not name (or one left undefined): the object says what it is.
  if (memberCount(data) !== present) return undefined;
  return list;
}

/** One step as the core is handed it: `["Keyboard",[...],delay]`, `["Hid",delay]`, or the step. */
export function stepValue(step: unknown): unknown {
  if (!isPlainObject(step)) return step;
  const type = step.event_type;
  const list: unknown[] = [type];
  if (type === "Keyboard" || type === "Mouse") {
    const data = dataList(STEP_DATA[type], step.data);
    if (data === undefined) return step;
    list.push(data);
  } else if (type !== "Hid" || step.data !== undefined) {
    return step;
  }
  const delay = step.delay;
  if (delay !== undefined) {
    if (!fits("u64", delay)) return step;
    list.push(delay);
  }
  return memberCount(step) === list.length ? list : step;
}

/** The text of one step as the core is handed it. */
export const stepText = (step: unknown): string => JSON.stringify(stepValue(step)) ?? "null";

/** The macro's object text, its steps as lists (and moved last, which the core does not mind). */
export function macroText(macro: object): string {
  if (!isPlainObject(macro) || !Array.isArray(macro.content)) return JSON.stringify(macro);
  const { content, ...rest } = macro as { content: unknown[] };
  const steps = new Array<unknown>(content.length);
  for (let i = 0; i < content.length; i++) steps[i] = stepValue(content[i]);
  return JSON.stringify({ ...rest, content: steps });
}
