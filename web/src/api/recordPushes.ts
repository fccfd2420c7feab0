// The texts of the record pushes to the core: a whole set, or only what changed since the last
// set the core took. Imports nothing, so the benchmarks run this very code in the window.

// Each record's member text (`"<id>":{...}`), kept while its object lives. The services hand
// out fresh record objects for every change and nothing edits one in place, so a push of a set
// where few records changed writes only those; the rest is handed over as it was written. Kept
// whole, not joined from the id and the record at each push: the bridge then copies each text
// once, where a joined one would first be made flat. One table a writer: a record is written
// one way for each member it is pushed under.
const recordTexts = new WeakMap<(record: object) => string, WeakMap<object, string>>();

function textsOf(write: (record: object) => string): WeakMap<object, string> {
  let texts = recordTexts.get(write);
  if (texts === undefined) recordTexts.set(write, (texts = new WeakMap()));
  return texts;
}

function memberText(
  texts: WeakMap<object, string>,
  id: string,
  record: object,
  write: (record: object) => string,
): string {
  let text = texts.get(record);
  if (text === undefined) {
    text = `${JSON.stringify(id)}:${write(record)}`;
    texts.set(record, text);
  }
  return text;
}

// The records keyed by id in the list's order: a repeated id keeps its first place and its
// last record, as an object built key by key would.
function keyed(records: readonly { id: string }[]): Map<string, object> {
  const byId = new Map<string, object>();
  for (const r of records) byId.set(r.id, r);
  return byId;
}

function setJson(
  head: string,
  byId: Iterable<[string, object]>,
  write: (record: object) => string,
): string[] {
  const texts = textsOf(write);
  const parts = [head];
  for (const [id, record] of byId) {
    if (parts.length > 1) parts.push(",");
    parts.push(memberText(texts, id, record, write));
  }
  parts.push("}}");
  return parts;
}

/**
 * The arguments `{"<member>": {"<id>": record, ...}}` as JSON texts to be joined (never joined
 * here: a set runs to tens of MiB), the records keyed by id in the list's order (a repeated id
 * keeps its first place and its last record, as an object built key by key would), each
 * record's text written by `write`. Joined, they are the text JSON.stringify gives of the set
 * whose records are `write`'s texts parsed.
 */
export function recordSetJson(
  member: string,
  records: readonly { id: string }[],
  write: (record: object) => string = JSON.stringify,
): string[] {
  return setJson(`{${JSON.stringify(member)}:{`, keyed(records), write);
}

/**
 * Past this many characters of changed records a push goes whole: the core reads a whole set
 * as it comes, piece by piece, and a change that large is a new set anyway.
 */
export const MAX_CHANGES_CHARS = 4 << 20;

/** One push: the whole set, or the records changed since the set the core numbered `base`. */
export interface RecordPush {
  /** Absent: the whole set. */
  base?: number;
  /** The arguments' JSON texts, to be joined. */
  texts: string[];
  /** The records changed and removed (none for a whole set). */
  changed: number;
  removed: number;
  /** The core took the push and answered it with `answer`, the number of the set it now holds. */
  took(answer: unknown): void;
}

interface Changes {
  changed: [string, object][];
  removed: string[];
}

interface Held {
  /** The number the core gave the set. */
  set: number;
  /** The set's records by id, as the core holds them. */
  byId: Map<string, object>;
  /**
   * A copy of the list it was pushed from (a caller may change its own in place), when its ids
   * were all different: the next list is compared with it place by place.
   */
  list: readonly { id: string }[] | undefined;
}

/**
 * The changes from `last` to `records` found by walking both lists in step: a record in its
 * place is the same object, or its new object (an edit), or the old one was removed; records
 * after the old list's end were added. Cheap, with no table of ids made, for the way the pages
 * change a list (a record replaced in its place, added at the end, deleted); undefined when
 * the lists differ in another way (moved, repeated ids) or in many places.
 */
function changesInStep(
  last: Held,
  old: readonly { id: string }[],
  records: readonly { id: string }[],
): Changes | undefined {
  const limit = Math.max(64, old.length >> 3);
  const changed: [string, object][] = [];
  const removed: string[] = [];
  const removedIds = new Set<string>();
  let i = 0;
  let j = 0;
  while (i < records.length && j < old.length) {
    const r = records[i]!;
    const w = old[j]!;
    if (r === w) {
      i++;
      j++;
      continue;
    }
    if (r.id === w.id) {
      changed.push([r.id, r]);
      i++;
      j++;
    } else {
      removed.push(w.id);
      removedIds.add(w.id);
      j++;
    }
    if (changed.length + removed.length > limit) return undefined;
  }
  for (; j < old.length; j++) {
    removed.push(old[j]!.id);
    removedIds.add(old[j]!.id);
    if (removed.length > limit) return undefined;
  }
  // Added ones: neither an id the set keeps nor one twice.
  const added = new Set<string>();
  for (; i < records.length; i++) {
    const r = records[i]!;
    if (added.has(r.id) || (last.byId.has(r.id) && !removedIds.has(r.id))) return undefined;
    added.add(r.id);
    changed.push([r.id, r]);
    if (changed.length + removed.length > limit) return undefined;
  }
  return { changed, removed };
}

/** The changes from the set `last` to the keyed list: exact for any list, a table of its ids made. */
function changesByKey(last: Held, byId: Map<string, object>): Changes {
  const changed: [string, object][] = [];
  // How many of the list's ids the last set held: fewer than it held, and some were removed.
  let kept = 0;
  for (const [id, record] of byId) {
    const was = last.byId.get(id);
    if (was !== undefined) kept++;
    if (was !== record) changed.push([id, record]);
  }
  const removed: string[] = [];
  if (kept < last.byId.size) for (const id of last.byId.keys()) if (!byId.has(id)) removed.push(id);
  return { changed, removed };
}

/**
 * What the core holds of one kind of record, as far as this page pushed it: the number the
 * core gave the last set it took, that set's record objects, and the list it came from. A push
 * of the same list with a few records replaced, added or removed is then
 * `{"base": n, "removed": [ids], "<member>": {changed}}`; the first push, one after a failure,
 * or one whose changes are large goes whole.
 */
export class PushedRecords {
  private last: Held | undefined;

  constructor(
    private readonly member: string,
    private readonly write: (record: object) => string = JSON.stringify,
  ) {}

  /** The push that brings the core to `records`. */
  next(records: readonly { id: string }[], { whole = false } = {}): RecordPush {
    const member = JSON.stringify(this.member);
    const last = this.last;
    const number = (answer: unknown) =>
      typeof answer === "number" && Number.isSafeInteger(answer) && answer > 0 ? answer : undefined;
    if (last !== undefined && !whole) {
      const changes =
        (last.list !== undefined ? changesInStep(last, last.list, records) : undefined) ??
        changesByKey(last, keyed(records));
      const texts = textsOf(this.write);
      let chars = 0;
      for (const [id, record] of changes.changed) {
        chars += memberText(texts, id, record, this.write).length;
        if (chars > MAX_CHANGES_CHARS) break;
      }
      if (chars <= MAX_CHANGES_CHARS) {
        const head = `{"base":${last.set},"removed":${JSON.stringify(changes.removed)},${member}:{`;
        return {
          base: last.set,
          texts: setJson(head, changes.changed, this.write),
          changed: changes.changed.length,
          removed: changes.removed.length,
          took: (answer) => {
            const set = number(answer);
            if (set === undefined || this.last !== last) {
              this.last = undefined;
              return;
            }
            // The set the core now holds: the last one with the changes made, as the core made them.
            for (const id of changes.removed) last.byId.delete(id);
            for (const [id, record] of changes.changed) last.byId.set(id, record);
            this.last = {
              set,
              byId: last.byId,
              list: records.length === last.byId.size ? records.slice() : undefined,
            };
          },
        };
      }
    }
    const byId = keyed(records);
    return {
      texts: setJson(`{${member}:{`, byId, this.write),
      changed: byId.size,
      removed: 0,
      took: (answer) => {
        // A number the core gave; anything else (an older core's null) leaves the next push whole.
        const set = number(answer);
        this.last =
          set === undefined
            ? undefined
            : { set, byId, list: records.length === byId.size ? records.slice() : undefined };
      },
    };
  }

  /**
   * Writes the texts of the records not written yet, a slice at a time with `pause` between
   * slices, so that `next` then only gathers them: the first push of a large set would
   * otherwise hold the page for the whole of its writing, and the list would show late.
   * `pause` may answer how long the next slice may take (the page's idle time left).
   */
  async writeAhead(
    records: readonly { id: string }[],
    pause: () => Promise<number | void>,
    sliceMs = 8,
  ): Promise<void> {
    const texts = textsOf(this.write);
    let start = performance.now();
    let budget = sliceMs;
    for (const record of records) {
      if (texts.has(record)) continue;
      memberText(texts, record.id, record, this.write);
      if (performance.now() - start >= budget) {
        budget = (await pause()) ?? sliceMs;
        start = performance.now();
      }
    }
  }

  /** The core's set is not known (a push failed): the next push goes whole. */
  forget(): void {
    this.last = undefined;
  }
}
