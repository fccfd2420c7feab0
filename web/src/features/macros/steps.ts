// A macro's steps as the editor holds them, and the operations of the step strip.
import type { EventPayload, InputEvent } from "@/bridge";

export type TaggedStep = InputEvent & { _uid: string };

let uidCounter = 0;

export const tagEvent = (step: InputEvent): TaggedStep => ({
  ...structuredClone(step),
  _uid: `evt-${++uidCounter}`,
});
export const tagEvents = (steps: readonly InputEvent[]): TaggedStep[] => steps.map(tagEvent);

export function stripTags(steps: readonly TaggedStep[]): InputEvent[] {
  return steps.map(({ _uid: _, ...step }) => step as InputEvent);
}

export const totalDuration = (steps: readonly { delay: number }[]): number =>
  steps.reduce((sum, s) => sum + (s.delay ?? 0), 0);

// Keyboard release bit, and the mouse bits of the button flags.
export const LLKHF_UP = 0x80;
export const MOUSE_LEFT_DOWN = 1;
export const MOUSE_LEFT_UP = 2;
export const MOUSE_WHEEL = 1024;
export const MOUSE_HWHEEL = 2048;
export const MOUSE_UP_MASK = 2 | 8 | 32 | 128 | 512;

export const isMouseUp = (buttonFlags: number): boolean => (buttonFlags & MOUSE_UP_MASK) !== 0;

const MOUSE_LABELS: [bit: number, label: string, release: boolean][] = [
  [1, "Left Click", false],
  [2, "Left Click", true],
  [4, "Right Click", false],
  [8, "Right Click", true],
  [16, "Middle Click", false],
  [32, "Middle Click", true],
  [64, "Mouse 4", false],
  [128, "Mouse 4", true],
  [256, "Mouse 5", false],
  [512, "Mouse 5", true],
];

export interface MouseInfo {
  label: string;
  release: boolean;
  /** Wheel steps have no press or release. */
  wheel: boolean;
}

/** The label of a mouse step: the first known bit of its button flags decides. */
export function getMouseInfo(buttonFlags: number, buttonData?: number): MouseInfo {
  for (const [bit, label, release] of MOUSE_LABELS) {
    if (buttonFlags & bit) return { label, release, wheel: false };
  }
  const up = (buttonData ?? 0) > 0;
  if (buttonFlags & MOUSE_WHEEL)
    return { label: `Scroll ${up ? "Up" : "Down"}`, release: false, wheel: true };
  if (buttonFlags & MOUSE_HWHEEL) {
    return { label: `Scroll ${up ? "Right" : "Left"}`, release: false, wheel: true };
  }
  return { label: "Mouse", release: false, wheel: false };
}

/** Whether a step is a release: a key-up, or a mouse button let go. */
export function isRelease(step: InputEvent): boolean {
  if (step.event_type === "Keyboard") return (step.data.flags & LLKHF_UP) !== 0;
  if (step.event_type === "Mouse") return isMouseUp(step.data.button_flags);
  return false;
}

export const DELAY_PX_PER_MS = 0.12;
export const MIN_CONNECTOR_PX = 56;
export const MAX_CONNECTOR_PX = 100;

export const connectorWidth = (delay: number): number =>
  Math.min(MAX_CONNECTOR_PX, Math.max(MIN_CONNECTOR_PX, delay * DELAY_PX_PER_MS));

/** A typed delay: not a number counts as 0; whole milliseconds, halves upward, never below 0. */
export function parseDelay(text: string): number {
  const n = text.trim() === "" ? NaN : Number(text);
  if (!Number.isFinite(n)) return 0;
  return Math.max(0, Math.round(n));
}

/** A left click recorded while the pointer is over the record button is the click that stops it. */
export function isStopClick(step: InputEvent, overRecordButton: boolean): boolean {
  return (
    overRecordButton &&
    step.event_type === "Mouse" &&
    (step.data.button_flags & (MOUSE_LEFT_DOWN | MOUSE_LEFT_UP)) !== 0
  );
}

/**
 * A key pressed during a remap put into a keyboard step: a key-up step stays a key-up step,
 * and the device is the event's when it names one.
 */
export function remapStep(step: TaggedStep, key: EventPayload<"key-event">): TaggedStep {
  if (step.event_type !== "Keyboard") return step;
  return {
    ...step,
    data: {
      ...step.data,
      scan_code: key.scan_code,
      virtual_key: key.virtual_key,
      flags: (key.flags & ~LLKHF_UP) | (step.data.flags & LLKHF_UP),
      device_id: key.device_id ?? step.data.device_id ?? null,
    },
  };
}

const withDelay = (step: TaggedStep, delay: number): TaggedStep => ({ ...step, delay });
const copyOf = (step: TaggedStep, delay: number): TaggedStep => ({
  ...tagEvent(step),
  delay,
});

// Duplicates keep the timing of the sequence: the copy takes the wait, the step after it none.
export function duplicateAbove(steps: readonly TaggedStep[], index: number): TaggedStep[] {
  const step = steps[index];
  if (!step) return [...steps];
  return [
    ...steps.slice(0, index),
    copyOf(step, step.delay),
    withDelay(step, 0),
    ...steps.slice(index + 1),
  ];
}

export function duplicateBelow(steps: readonly TaggedStep[], index: number): TaggedStep[] {
  const step = steps[index];
  if (!step) return [...steps];
  const next = steps[index + 1];
  return [
    ...steps.slice(0, index + 1),
    copyOf(step, next?.delay ?? 0),
    ...(next ? [withDelay(next, 0)] : []),
    ...steps.slice(index + 2),
  ];
}

export function updateDelay(steps: readonly TaggedStep[], index: number, ms: number): TaggedStep[] {
  return steps.map((s, i) => (i === index ? withDelay(s, ms) : s));
}

export function bumpDelayBeforeNext(
  steps: readonly TaggedStep[],
  index: number,
  ms: number,
): TaggedStep[] {
  return steps.map((s, i) => (i === index + 1 ? withDelay(s, s.delay + ms) : s));
}

export function nudgeSelected(
  steps: readonly TaggedStep[],
  selected: ReadonlySet<number>,
  ms: number,
): TaggedStep[] {
  return steps.map((s, i) => (selected.has(i) ? withDelay(s, Math.max(0, s.delay + ms)) : s));
}

export function removeSelected(
  steps: readonly TaggedStep[],
  selected: ReadonlySet<number>,
): TaggedStep[] {
  return steps.filter((_, i) => !selected.has(i));
}

export interface Selection {
  indices: ReadonlySet<number>;
  anchor: number | null;
}

export const NO_SELECTION: Selection = { indices: new Set(), anchor: null };

export function toggleSelect(sel: Selection, index: number, on: boolean): Selection {
  const indices = new Set(sel.indices);
  if (on) indices.add(index);
  else indices.delete(index);
  return { indices, anchor: index };
}

/** Shift-click: everything from the anchor to here joins the selection. */
export function shiftSelect(sel: Selection, index: number): Selection {
  const indices = new Set(sel.indices);
  if (sel.anchor === null) {
    indices.add(index);
  } else {
    const [from, to] = sel.anchor < index ? [sel.anchor, index] : [index, sel.anchor];
    for (let i = from; i <= to; i++) indices.add(i);
  }
  return { indices, anchor: index };
}
