// The marketplace's name search on one test set: the same words find the same listings on SQLite
// (FTS5) and PostgreSQL (tsvector), as this suite runs on both. Words are matched as prefixes,
// separated by anything that is not a letter or digit, in any case.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startService, type Running } from "./helpers.js";
import { callerFor, publish, type Call } from "./marketplace_helpers.js";

let svc: Running;
let author: Call;
before(async () => {
  svc = await startService(true);
  author = await callerFor(svc, "searcher@example.test", "Sam Searcher");
  for (const name of [
    "Auto-Clicker 3000",
    "auto clicker lite",
    "Mouse_Jiggler",
    "Text Expander Pro",
    "Texty",
    "Über Launcher",
    "Window Tiler 2",
  ])
    await publish(author, name);
});
after(() => svc.stop());

test("the same words find the same listings", async () => {
  const cases: [search: string, found: string[]][] = [
    ["clic", ["Auto-Clicker 3000", "auto clicker lite"]],
    ["AUTO clicker", ["Auto-Clicker 3000", "auto clicker lite"]],
    ["300", ["Auto-Clicker 3000"]],
    ["jiggler", ["Mouse_Jiggler"]],
    ["mouse jig", ["Mouse_Jiggler"]],
    ["text", ["Text Expander Pro", "Texty"]],
    ["pro text", ["Text Expander Pro"]],
    ["clicker-lite", ["auto clicker lite"]],
    ["über", ["Über Launcher"]],
    ["ÜBER", ["Über Launcher"]],
    ["tiler 2", ["Window Tiler 2"]],
    ["window 3", []],
    ["zebra", []],
    ["'&|!:*()", []],
  ];
  for (const [search, found] of cases) {
    const res = await author(
      "GET",
      `/marketplace/items?items=100&name=${encodeURIComponent(search)}`,
    );
    assert.equal(res.status, 200, search);
    assert.deepEqual(
      res.body.map((i: { name: string }) => i.name).sort(),
      [...found].sort(),
      `search ${JSON.stringify(search)}`,
    );
    assert.equal(res.headers.get("total-count"), String(found.length), search);
  }
});
