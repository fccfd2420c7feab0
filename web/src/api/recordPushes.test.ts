import { describe, expect, it } from "vitest";
import { PushedRecords } from "./recordPushes";

interface Rec {
  id: string;
  v: number;
}
const r = (id: string, v = 0): Rec => ({ id, v });

// The core's side of the pushes: a numbered set, and changes applied to the set they follow.
function applied(pushes: PushedRecords, lists: Rec[][]) {
  let set = 0;
  let held = new Map<string, unknown>();
  const sizes: { changed: number; removed: number; whole: boolean }[] = [];
  for (const list of lists) {
    const push = pushes.next(list);
    const args = JSON.parse(push.texts.join("")) as {
      base?: number;
      removed?: string[];
      macros: Record<string, unknown>;
    };
    if (push.base === undefined) held = new Map(Object.entries(args.macros));
    else {
      expect(args.base).toBe(set);
      for (const id of args.removed!) held.delete(id);
      for (const [id, v] of Object.entries(args.macros)) held.set(id, v);
    }
    push.took(++set);
    sizes.push({ changed: push.changed, removed: push.removed, whole: push.base === undefined });
  }
  return { held, sizes };
}

const keyed = (list: Rec[]) => {
  const m = new Map<string, unknown>();
  for (const x of list) m.set(x.id, { ...x });
  return m;
};

describe("pushes of what changed", () => {
  const a = r("a");
  const b = r("b");
  const c = r("c");
  const d = r("d");
  const start = [a, b, c, d];
  it.each<[string, Rec[], number, number]>([
    ["an edit in place", [a, r("b", 1), c, d], 1, 0],
    ["one added at the end", [a, b, c, d, r("e")], 1, 0],
    ["one deleted in the middle", [a, c, d], 0, 1],
    ["the first and the last deleted", [b, c], 0, 2],
    ["deleted, edited and added at once", [a, r("c", 2), d, r("e")], 2, 1],
    ["two swapped", [a, c, b, d], 2, 2],
    ["one added in the middle", [a, b, r("x"), c, d], 3, 2],
    ["an id twice, the later one last", [a, b, c, d, r("b", 9)], 1, 0],
    ["an id twice, the old record last", [r("b", 9), a, b, c, d], 0, 0],
    ["all removed", [], 0, 4],
  ])("%s: the core ends with the keyed list", (_name, next, changed, removed) => {
    const pushes = new PushedRecords("macros");
    const { held, sizes } = applied(pushes, [start, next]);
    expect(held).toEqual(keyed(next));
    expect(sizes[1]).toEqual({ changed, removed, whole: false });
  });

  it("a list changed in place by its caller is compared with the list as it was pushed", () => {
    const pushes = new PushedRecords("macros");
    const list = [a, b, c];
    const { held } = applied(pushes, [list]);
    list[1] = r("b", 5);
    const push = pushes.next(list);
    expect(push.changed).toBe(1);
    push.took(2);
    expect(held.get("b")).toEqual({ id: "b", v: 0 });
    expect(JSON.parse(push.texts.join(""))).toEqual({
      base: 1,
      removed: [],
      macros: { b: { id: "b", v: 5 } },
    });
  });

  it("a run of saves after a list with a repeated id stays exact", () => {
    const pushes = new PushedRecords("macros");
    const lists = [
      [a, b, r("a", 1)],
      [r("a", 2), b],
      [r("a", 2), b, c],
      [b, c],
    ];
    const { held } = applied(pushes, lists);
    expect(held).toEqual(keyed(lists.at(-1)!));
  });
});

describe("writing a set ahead of its push", () => {
  it.each([
    // A slice of no time pauses after every record written; a long one never.
    ["every record its own slice", 0, 3],
    ["one slice for all", 60_000, 0],
  ])("%s: the page is let in %i times, and the push is the same text", async (_, slice, pauses) => {
    const list = [r("b", 2), r("a", 3), r("c", 4)];
    const written: string[] = [];
    const write = (x: object) => (written.push((x as Rec).id), JSON.stringify(x));
    const ahead = new PushedRecords("macros", write);
    let paused = 0;
    await ahead.writeAhead(list, async () => void paused++, slice);
    expect(paused).toBe(pauses);
    const byWrite = written.length;
    const texts = ahead.next(list).texts.join("");
    // Nothing is written again at the push itself.
    expect(written).toHaveLength(byWrite);
    expect(texts).toBe(new PushedRecords("macros").next(list).texts.join(""));
    // Written once: a second pass finds every text there.
    await ahead.writeAhead(list, async () => void paused++, 0);
    expect(paused).toBe(pauses);
  });

  it("takes the time the page answers a pause with as the next slice's length", async () => {
    const list = [r("b", 2), r("a", 3), r("c", 4)];
    const ahead = new PushedRecords("macros", (x: object) => JSON.stringify(x));
    let paused = 0;
    // The first slice has no time; the page then answers with time for all the rest.
    await ahead.writeAhead(list, async () => (paused++, 60_000), 0);
    expect(paused).toBe(1);
  });
});
