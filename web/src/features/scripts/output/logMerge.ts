// The output pane's list from two roads: the core's answer to `get_script_logs` and the
// `script-log` events. They overlap by an unknown amount: an event may arrive before the
// answer that already holds its entry, or after it. Every entry is kept once, in log order.
import type { ScriptLogEntry } from "@/bridge";

export interface LogView {
  /** What the pane shows. */
  readonly entries: readonly ScriptLogEntry[];
  /** The answer came (or the user cleared the pane, after which a late answer is dropped). */
  readonly answered: boolean;
  /** Events seen before the answer, to be matched against it when it comes. */
  readonly early: readonly ScriptLogEntry[];
  /** The answer's entries that events may still repeat, from `expectAt` on. */
  readonly expect: readonly ScriptLogEntry[];
  readonly expectAt: number;
  /** Whether an event has already been matched to a place in `expect`. */
  readonly aligned: boolean;
}

export const EMPTY_LOG: LogView = {
  entries: [],
  answered: false,
  early: [],
  expect: [],
  expectAt: 0,
  aligned: false,
};

const same = (a: ScriptLogEntry, b: ScriptLogEntry) =>
  a.timestamp === b.timestamp && a.log_type === b.log_type && a.message === b.message;

/**
 * An event's entry. Before the answer it shows at once. After it, an entry the answer already
 * holds is dropped: the events run in log order, so once one matched a place in the answer,
 * the next can only repeat the one after it.
 */
export function logEvent(view: LogView, entry: ScriptLogEntry): LogView {
  if (!view.answered) {
    return { ...view, entries: [...view.entries, entry], early: [...view.early, entry] };
  }
  if (view.expectAt < view.expect.length) {
    if (!view.aligned) {
      for (let j = view.expectAt; j < view.expect.length; j++) {
        if (same(view.expect[j]!, entry)) return { ...view, expectAt: j + 1, aligned: true };
      }
    } else if (same(view.expect[view.expectAt]!, entry)) {
      return { ...view, expectAt: view.expectAt + 1 };
    }
  }
  return { ...view, entries: [...view.entries, entry], expect: [], expectAt: 0 };
}

/** The core's answer: the log so far, then the early events it does not already hold. */
export function logAnswer(view: LogView, logs: readonly ScriptLogEntry[]): LogView {
  if (view.answered) return view;
  let next: LogView = {
    entries: logs,
    answered: true,
    early: [],
    expect: logs,
    expectAt: 0,
    aligned: false,
  };
  for (const entry of view.early) next = logEvent(next, entry);
  return next;
}

/** Clear empties the shown list only; repeats of what was cleared stay dropped. */
export function logCleared(view: LogView): LogView {
  return { ...view, entries: [], answered: true, early: [] };
}
