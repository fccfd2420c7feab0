import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { checkScriptPolicy, scanVersion } from "../src/marketplace/moderation.js";
import { sql } from "kysely";
import { dbRows, startService, type Running } from "./helpers.js";
import { REPORTS_PER_DAY } from "../src/routes/marketplace.js";
import { callerFor, MODERATOR, publish, type Call } from "./marketplace_helpers.js";

test("the policy check of a body", () => {
  const cases: [body: string, expected: string[]][] = [
    ["while (true) { await Time.Sleep(10); }", []],
    ["for (;;) { Time.Sleep(5) }", []],
    ["while(true){ step(); }", ["busy_loop"]],
    // The script API's own wait, the usual polling loop, is a wait.
    ["while (true) { System.Sleep(100); poll(); }", []],
    ["const { Sleep } = System;\nwhile (true) { Sleep(100); }", []],
    ["const nap = System.Sleep;\nfor (;;) { nap(5); }", []],
    ["do { step(); } while (true);", ["busy_loop"]],
    ["while (1) {}", ["busy_loop"]],
    ["for (;;) x();", ["busy_loop"]],
    ["while (!0) step();", ["busy_loop"]],
    ["while (true) { step(); /* await later */ }", ["busy_loop"]],
    ['while (true) { Console.Log("await Time.Sleep(1)"); }', ["busy_loop"]],
    ["while (true) { list.forEach(async (x) => { await x; }); }", ["busy_loop"]],
    ["while (ready()) { step(); }", []],
    ["Time.SetInterval(() => Mouse.Click(), 10);", ["poll_interval_too_low"]],
    ["Time.SetInterval(function () { Mouse.Click(); }, 10);", ["poll_interval_too_low"]],
    ["const every = Time.SetInterval;\nevery(tick, 10);", ["poll_interval_too_low"]],
    ['Console.Log("Time.SetInterval(tick, 1)");', []],
    ["while (true) { if (a) { b(); } }", ["busy_loop"]],
    ["while (true) { const sleeper = 1; }", ["busy_loop"]], // a word containing "Sleep" is not a sleep
    // A generator defined in the loop does not make the loop itself wait.
    ["while (true) { function* g() { yield 1; } }", ["busy_loop"]],
    ["function* g() { while (true) { yield 1; } }", []],
    ["Time.SetInterval(tick, 49);", ["poll_interval_too_low"]],
    ["Time.SetTimeout(tick, 50);", []],
    ["Time . SetInterval ( tick , 100.5 )", []],
    ["Time.SetInterval(tick, delay);", []],
    ["Time.SetTimeout(tick, 0.5)", ["poll_interval_too_low"]],
    [
      "while (true) { step(); }\nTime.SetInterval(tick, 10);",
      ["busy_loop", "poll_interval_too_low"],
    ],
  ];
  for (const [body, expected] of cases) assert.deepEqual(checkScriptPolicy(body), expected, body);
});

test("a version's standing: unparsable, flagged by the policy, or clear", () => {
  const cases: [body: string, expected: string][] = [
    ["Console.Log(1);", "clear"],
    ["const x = await Keyboard.Press('a'); return x;", "clear"], // top-level await and return
    ["import { a } from 'b';\nexport const c = a;", "clear"],
    ["#!/usr/bin/env node\nConsole.Log(1)", "clear"],
    ["function (", "scan_failed"],
    ["Console.Log('unterminated);", "scan_failed"],
    ["while (true) { step(); }", "needs_review"],
    ["Time.SetInterval(tick, 1);", "needs_review"],
    ["while (true) { step( }", "scan_failed"], // unparsable first, whatever the policy says
  ];
  for (const [body, expected] of cases) assert.equal(scanVersion(body).moderation, expected, body);
});

let svc: Running;
let author: Call;
let reader: Call;
let moderator: Call;
before(async () => {
  svc = await startService(true, { moderators: [MODERATOR] });
  author = await callerFor(svc, "author@example.test");
  reader = await callerFor(svc, "reader@example.test");
  moderator = await callerFor(svc, MODERATOR);
});
after(() => svc.stop());

const listed = async (who: Call, name: string) =>
  (await who("GET", `/marketplace/items?name=${encodeURIComponent(name)}`)).body.map(
    (i: { id: string }) => i.id,
  );

test("held versions are hidden from other users until a moderator clears them", async () => {
  const cases: [title: string, body: string, flags: Record<string, boolean>][] = [
    [
      "Broken Parse",
      "Console.Log(",
      { scan_failed: true, internal_hidden: false, internal_needs_review: false },
    ],
    [
      "Spinning Loop",
      "while (true) { Mouse.Click(); }",
      { scan_failed: false, internal_hidden: false, internal_needs_review: true },
    ],
    [
      "Fast Poller",
      "Time.SetInterval(check, 10);",
      { scan_failed: false, internal_hidden: false, internal_needs_review: true },
    ],
    [
      "Well Behaved",
      "while (true) { await Time.Sleep(100); }",
      { scan_failed: false, internal_hidden: false, internal_needs_review: false },
    ],
  ];
  for (const [title, body, flags] of cases) {
    const { item } = await publish(author, title, body);
    assert.deepEqual(item.moderation, flags, title);
    const held = flags.scan_failed || flags.internal_needs_review;
    assert.equal(
      (await reader("GET", `/marketplace/items/${item.id}`)).status,
      held ? 404 : 200,
      title,
    );
    assert.equal(
      (await reader("POST", `/marketplace/items/${item.id}/import`)).status,
      held ? 404 : 201,
      title,
    );
    assert.deepEqual(await listed(reader, title), held ? [] : [item.id], title);
    // The owner sees the listing and that it waits for review.
    assert.deepEqual(await listed(author, title), [item.id], title);
    assert.equal(
      (await author("GET", `/marketplace/items/${item.id}`)).body.internal_needs_review,
      held,
      title,
    );
  }

  const queue = await moderator("GET", "/marketplace/moderation/versions");
  assert.deepEqual(
    queue.body.map((v: { name: string; moderation: string }) => [v.name, v.moderation]),
    [
      ["Broken Parse", "scan_failed"],
      ["Spinning Loop", "needs_review"],
      ["Fast Poller", "needs_review"],
    ],
  );
  assert.equal((await reader("GET", "/marketplace/moderation/versions")).status, 403);
  const spinning = queue.body[1].item_id as string;
  assert.equal(
    (
      await reader("POST", `/marketplace/moderation/items/${spinning}/versions/1.0.0`, {
        decision: "clear",
      })
    ).status,
    403,
  );
  assert.equal(
    (
      await moderator("POST", `/marketplace/moderation/items/${spinning}/versions/1.0.0`, {
        decision: "clear",
      })
    ).status,
    200,
  );
  assert.deepEqual(await listed(reader, "Spinning Loop"), [spinning]);
  const broken = queue.body[0].item_id as string;
  await moderator("POST", `/marketplace/moderation/items/${broken}/versions/1.0.0`, {
    decision: "reject",
  });
  assert.equal((await reader("GET", `/marketplace/items/${broken}`)).status, 404);
  assert.equal((await moderator("GET", "/marketplace/moderation/versions")).body.length, 1);
});

test("a held new version leaves other users on the last cleared one", async () => {
  const { script, item } = await publish(author, "Steady Tool", "Console.Log('good');");
  await author("PATCH", `/scripts/${script.id}`, { body: "while (true) { spin(); }" });
  const pushed = await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
    version: "1.1.0",
  });
  assert.deepEqual(pushed.body.moderation, {
    scan_failed: false,
    internal_hidden: false,
    internal_needs_review: true,
  });

  const seen = (await reader("GET", `/marketplace/items/${item.id}`)).body;
  assert.deepEqual(
    [seen.latest_version.version, seen.latest_version.body],
    ["1.0.0", "Console.Log('good');"],
  );
  assert.deepEqual(
    (await reader("GET", `/marketplace/items/${item.id}/versions`)).body.map(
      (v: { version: string }) => v.version,
    ),
    ["1.0.0"],
  );
  assert.equal(
    (await reader("POST", `/marketplace/items/${item.id}/import`, { version: "1.1.0" })).status,
    404,
  );
  const imported = (await reader("POST", `/marketplace/items/${item.id}/import`)).body;
  assert.equal(
    (await reader("POST", `/scripts/${imported.id}/update-from-marketplace`, { version: "1.1.0" }))
      .status,
    404,
  );

  const own = await author("GET", `/marketplace/items/${item.id}/versions`);
  assert.deepEqual(
    own.body.map((v: { version: string; moderation: string }) => [v.version, v.moderation]),
    [
      ["1.1.0", "needs_review"],
      ["1.0.0", "clear"],
    ],
  );
  assert.equal(
    (await author("GET", `/marketplace/items/${item.id}`)).body.latest_version.version,
    "1.1.0",
  );
  // A held version still counts: the next one must be above it.
  assert.equal(
    (await author("POST", `/scripts/${script.id}/update-marketplace-item`, { version: "1.1.0" }))
      .status,
    422,
  );
});

test("an item hidden by a moderator is gone for others and says so to its owner", async () => {
  const { script, item } = await publish(author, "Hidden Later");
  assert.equal(
    (await moderator("POST", `/marketplace/moderation/items/${item.id}`, { internal_hidden: true }))
      .status,
    200,
  );
  assert.equal((await reader("GET", `/marketplace/items/${item.id}`)).status, 404);
  assert.deepEqual(await listed(reader, "Hidden Later"), []);
  assert.equal((await author("GET", `/marketplace/items/${item.id}`)).body.internal_hidden, true);
  await author("PATCH", `/scripts/${script.id}`, { body: "Console.Log(2);" });
  const pushed = await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
    version: "1.0.1",
  });
  assert.deepEqual(pushed.body.moderation, {
    scan_failed: false,
    internal_hidden: true,
    internal_needs_review: false,
  });
});

test("one account's reports are bounded, so a genuine one stays in the paged list", async () => {
  const spam = await Promise.all(
    Array.from({ length: REPORTS_PER_DAY + 5 }, (_, i) => publish(author, `Reported ${i}`)),
  );
  const first = spam[0]!.item.id;
  const flooder = await callerFor(svc, "flooder@example.test");
  // The same listing again and again: one report, the latest text.
  for (let i = 0; i < 30; i++)
    assert.equal(
      (await flooder("POST", `/marketplace/items/${first}/report`, { body: `again ${i}` })).status,
      201,
    );
  const mine = await dbRows(
    svc.service,
    sql<{
      body: string;
    }>`SELECT body FROM mp_reports r JOIN users u ON u.id = r.user_id WHERE u.email = ${"flooder@example.test"}`,
  );
  assert.deepEqual(mine, [{ body: "again 29" }]);
  // Many listings: a day's share, then refused.
  const statuses: number[] = [];
  for (const { item } of spam.slice(1))
    statuses.push(
      (await flooder("POST", `/marketplace/items/${item.id}/report`, { body: "spam" })).status,
    );
  assert.deepEqual(statuses, [
    ...Array<number>(REPORTS_PER_DAY - 1).fill(201),
    ...Array<number>(spam.length - REPORTS_PER_DAY).fill(429),
  ]);
  const refused = await flooder("POST", `/marketplace/items/${spam.at(-1)!.item.id}/report`, {
    body: "spam",
  });
  assert.match(refused.body.errors[0].detail, /reports today/);

  assert.equal(
    (await reader("POST", `/marketplace/items/${first}/report`, { body: "genuine: steals keys" }))
      .status,
    201,
  );
  const page1 = await moderator("GET", "/marketplace/moderation/reports?items=10");
  assert.equal(page1.status, 200);
  assert.equal(page1.body.length, 10);
  assert.equal(page1.headers.get("Total-Count"), String(REPORTS_PER_DAY + 1));
  assert.equal(page1.headers.get("Total-Pages"), "3");
  assert.equal(page1.body[0].body, "genuine: steals keys", "newest first");
  const all: { body: string }[] = [];
  for (let page = 1; page <= 3; page++)
    all.push(
      ...(await moderator("GET", `/marketplace/moderation/reports?items=10&page=${page}`)).body,
    );
  assert.equal(all.length, REPORTS_PER_DAY + 1);
  assert.equal((await reader("GET", "/marketplace/moderation/reports")).status, 403);
});
