import { describe, expect, it } from "vitest";
import { loadRecent, MAX_RECENT, pushRecent, RECENT_KEY, type RecentEntry } from "./recent";

const entry = (id: string, group: RecentEntry["group"] = "macro"): RecentEntry => ({
  id,
  label: `label ${id}`,
  group,
});

describe("reading the recent list", () => {
  it.each([
    ["nothing stored", null, []],
    ["text that is not JSON", "{oops", []],
    ["an object", '{"id":"a"}', []],
    ["a number", "5", []],
    [
      "entries of the wrong shape among good ones",
      JSON.stringify([entry("a"), { id: 3, label: "x", group: "macro" }, { id: "b" }, null]),
      [entry("a")],
    ],
    ["an unknown group", JSON.stringify([{ id: "a", label: "x", group: "page" }]), []],
    ["a repeated id", JSON.stringify([entry("a"), entry("a", "script")]), [entry("a")]],
    [
      "a longer list",
      JSON.stringify(["1", "2", "3", "4", "5", "6", "7"].map((id) => entry(id))),
      ["1", "2", "3", "4", "5"].map((id) => entry(id)),
    ],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(RECENT_KEY, stored);
    expect(loadRecent()).toEqual(expected);
  });
});

describe("adding to the recent list", () => {
  it("keeps an entry chosen twice once, at the front", () => {
    pushRecent(entry("a"));
    pushRecent(entry("b"));
    expect(pushRecent(entry("a")).map((e) => e.id)).toEqual(["a", "b"]);
    expect(loadRecent().map((e) => e.id)).toEqual(["a", "b"]);
  });

  it("drops the oldest for a sixth distinct entry", () => {
    for (const id of ["1", "2", "3", "4", "5", "6"]) pushRecent(entry(id));
    const ids = loadRecent().map((e) => e.id);
    expect(ids).toHaveLength(MAX_RECENT);
    expect(ids).toEqual(["6", "5", "4", "3", "2"]);
  });

  it("starts afresh over garbage", () => {
    window.localStorage.setItem(RECENT_KEY, "not json");
    expect(pushRecent(entry("a"))).toEqual([entry("a")]);
  });
});
