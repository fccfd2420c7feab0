import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { sql } from "kysely";
import { caller, dbRows, ENGINE, startService, type Running } from "./helpers.js";
import { callerFor, listing, publish, type Call } from "./marketplace_helpers.js";

let svc: Running;
let author: Call;
let reader: Call;
before(async () => {
  // Each reading of the clock is a second later, so creation and change times never tie.
  let clock = Date.parse("2026-01-01T00:00:00Z");
  svc = await startService(true, { now: () => (clock += 1000) });
  author = await callerFor(svc, "author@example.test", "Ada Author");
  reader = await callerFor(svc, "reader@example.test", "Rex Reader");
});
after(() => svc.stop());

const names = (r: { body: { name: string }[] }) => r.body.map((i) => i.name);

test("categories and tags start with a seeded set; tags are searched by name", async () => {
  const categories = await reader("GET", "/marketplace/categories");
  assert.equal(categories.status, 200);
  assert.ok(
    categories.body.some(
      (c: { id: number; name: string }) => c.name === "Productivity" && typeof c.id === "number",
    ),
  );
  const tags = await reader("GET", "/marketplace/tags?search=" + encodeURIComponent("click"));
  assert.deepEqual(
    tags.body.map((t: { name: string }) => t.name),
    ["clicker"],
  );
  assert.equal((await caller(svc.base, null)("GET", "/marketplace/items")).status, 401);
});

test("search, filters, the four sorts and paging with the exposed headers", async () => {
  const a = await publish(author, "Auto Clicker Deluxe", "Console.Log('a');", {
    categories: ["Gaming", "Mouse"],
    tags: ["clicker"],
  });
  const b = await publish(author, "Text Expander", "Console.Log('b');", {
    categories: ["Productivity"],
    tags: ["text-expansion", "keyboard"],
  });
  const c = await publish(author, "Window Tiler", "Console.Log('c');", {
    categories: ["Windows and desktop", "Productivity"],
    tags: ["window-management"],
  });
  // Downloads: Tiler 2, Expander 1. Ratings: Expander 5, Clicker 3.
  for (const id of [c.item.id, c.item.id, b.item.id])
    assert.equal((await reader("POST", `/marketplace/items/${id}/import`)).status, 201);
  await reader("POST", `/marketplace/items/${b.item.id}/review`, { rating: 5, body: "great" });
  await reader("POST", `/marketplace/items/${a.item.id}/review`, { rating: 3, body: "fine" });
  // The clicker changes last.
  assert.equal(
    (await author("PATCH", `/marketplace/items/${a.item.id}`, { card_description: "Now faster." }))
      .status,
    200,
  );

  const cases: [query: string, expected: string[]][] = [
    ["name=clic", ["Auto Clicker Deluxe"]], // a prefix of a word
    ["name=" + encodeURIComponent("window TILER"), ["Window Tiler"]],
    ["name=" + encodeURIComponent('"text'), ["Text Expander"]], // a quote is a character, not syntax
    ["name=zebra", []],
    ["name=" + encodeURIComponent("%_"), []],
    ["categories=Productivity", ["Window Tiler", "Text Expander"]],
    [
      "categories=" + encodeURIComponent("Gaming,Windows and desktop"),
      ["Window Tiler", "Auto Clicker Deluxe"],
    ],
    ["categories=productivity&tags=keyboard", ["Text Expander"]],
    ["categories=Productivity&name=tiler", ["Window Tiler"]],
    ["tags=clicker,,", ["Auto Clicker Deluxe"]],
    ["categories=Nonexistent", []],
    ["sort=downloads", ["Window Tiler", "Text Expander", "Auto Clicker Deluxe"]],
    ["sort=rating", ["Text Expander", "Auto Clicker Deluxe", "Window Tiler"]],
    ["sort=newest", ["Window Tiler", "Text Expander", "Auto Clicker Deluxe"]],
    ["sort=updated", ["Auto Clicker Deluxe", "Window Tiler", "Text Expander"]],
  ];
  for (const [query, expected] of cases) {
    const res = await reader("GET", `/marketplace/items?${query}`);
    assert.equal(res.status, 200, query);
    assert.deepEqual(names(res), expected, query);
    assert.equal(res.headers.get("total-count"), String(expected.length), query);
  }

  const page2 = await reader("GET", "/marketplace/items?page=2&items=2&sort=newest", undefined, {
    Origin: "quorvanel://app",
  });
  assert.deepEqual(names(page2), ["Auto Clicker Deluxe"]);
  assert.deepEqual(
    ["current-page", "page-items", "total-pages", "total-count"].map((h) => page2.headers.get(h)),
    ["2", "2", "2", "3"],
  );
  const exposed = page2.headers.get("access-control-expose-headers") ?? "";
  for (const h of ["Current-Page", "Page-Items", "Total-Pages", "Total-Count"])
    assert.ok(exposed.includes(h), h);
  const first = await reader("GET", "/marketplace/items");
  assert.equal(first.headers.get("page-items"), "20");
  assert.equal(first.headers.get("current-page"), "1");
  // A list item carries the grid's fields but not the script text.
  const card = first.body.find((i: { id: string }) => i.id === a.item.id);
  assert.equal(card.user.name, "Ada Author");
  assert.deepEqual(card.categories, ["Gaming", "Mouse"]);
  assert.equal(card.average_rating, "3.00");
  assert.equal(card.latest_version.version, "1.0.0");
  assert.equal(card.latest_version.body, undefined);

  for (const bad of ["sort=stars", "page=0", "items=101", "page=x"])
    assert.equal((await reader("GET", `/marketplace/items?${bad}`)).status, 422, bad);
});

test("an import counts a download and gives the importer a script of the chosen version", async () => {
  const { script, item } = await publish(author, "Importable", "Console.Log('one');");
  await author("PATCH", `/scripts/${script.id}`, { body: "Console.Log('two');" });
  assert.equal(
    (await author("POST", `/scripts/${script.id}/update-marketplace-item`, { version: "1.1.0" }))
      .status,
    201,
  );

  const latest = await reader("POST", `/marketplace/items/${item.id}/import`);
  assert.equal(latest.status, 201, latest.text);
  assert.equal(latest.body.body, "Console.Log('two');");
  assert.equal(latest.body.name, "Importable");
  assert.equal(latest.body.imported_marketplace_item_id, item.id);
  assert.equal(latest.body.imported_marketplace_version, "1.1.0");
  assert.equal(latest.body.enabled, false);
  const older = await reader("POST", `/marketplace/items/${item.id}/import`, { version: "1.0.0" });
  assert.equal(older.body.body, "Console.Log('one');");
  assert.equal(older.body.imported_marketplace_version, "1.0.0");

  const mine = (await reader("GET", "/scripts")).body.map((s: { id: string }) => s.id);
  assert.ok(mine.includes(latest.body.id) && mine.includes(older.body.id));
  assert.equal(
    (await author("GET", "/scripts")).body.some((s: { id: string }) => s.id === latest.body.id),
    false,
  );
  assert.equal((await reader("GET", `/marketplace/items/${item.id}`)).body.downloads, 2);
  assert.equal(
    (await reader("POST", `/marketplace/items/${item.id}/import`, { version: "9.9.9" })).status,
    404,
  );
  assert.equal((await reader("GET", `/marketplace/items/${item.id}`)).body.downloads, 2);

  const item2 = (await reader("GET", `/marketplace/items/${item.id}`)).body;
  assert.equal(item2.latest_version.body, "Console.Log('two');");
  const versions = await reader("GET", `/marketplace/items/${item.id}/versions`);
  assert.deepEqual(
    versions.body.map((v: { version: string }) => v.version),
    ["1.1.0", "1.0.0"],
  );
  assert.equal(typeof versions.body[0].created_at, "string");
});

test("reviews: the average, one review a user, paging, refusals; reports are kept", async () => {
  const { item } = await publish(author, "Reviewed");
  const url = `/marketplace/items/${item.id}`;
  const third = await callerFor(svc, "third@example.test");
  assert.equal((await reader("POST", `${url}/review`, { rating: 4, body: "good" })).status, 201);
  assert.equal((await third("POST", `${url}/review`, { rating: 5, body: "best" })).status, 201);
  let got = (await reader("GET", url)).body;
  assert.deepEqual([got.average_rating, got.total_reviews], ["4.50", 2]);
  // A second review by the same user replaces the first.
  assert.equal(
    (await reader("POST", `${url}/review`, { rating: 2, body: "worse now" })).status,
    201,
  );
  got = (await reader("GET", url)).body;
  assert.deepEqual([got.average_rating, got.total_reviews], ["3.50", 2]);

  const page = await reader("GET", `${url}/reviews?page=1&items=1`);
  assert.deepEqual(
    page.body.map((r: { body: string }) => r.body),
    ["worse now"],
  );
  assert.deepEqual(page.body[0].user, { name: "Rex Reader" });
  assert.deepEqual(
    ["page-items", "total-pages", "total-count"].map((h) => page.headers.get(h)),
    ["1", "2", "2"],
  );
  assert.equal((await reader("GET", `${url}/reviews`)).headers.get("page-items"), "10");
  // A reviewer without a name is shown by the part of the address before "@".
  const unnamed = (await reader("GET", `${url}/reviews?page=2&items=1`)).body[0];
  assert.deepEqual(unnamed.user, { name: "third" });
  // The item tells each viewer their own review, so the page offers to edit it.
  const mine: [Call, unknown][] = [
    [reader, { rating: 2, body: "worse now" }],
    [author, null],
  ];
  for (const [who, review] of mine)
    assert.deepEqual((await who("GET", url)).body.my_review, review);

  const refused: [Call, unknown, number][] = [
    [author, { rating: 5, body: "mine is great" }, 403],
    [reader, { rating: 6, body: "x" }, 422],
    [reader, { rating: 4.5, body: "x" }, 422],
    [reader, { rating: "5", body: "x" }, 422],
    [reader, { rating: 3, body: "   " }, 422],
  ];
  for (const [who, body, status] of refused)
    assert.equal((await who("POST", `${url}/review`, body)).status, status, JSON.stringify(body));
  assert.equal(
    (
      await reader("POST", `/marketplace/items/00000000-0000-4000-8000-000000000000/review`, {
        rating: 3,
        body: "x",
      })
    ).status,
    404,
  );

  assert.equal((await reader("POST", `${url}/report`, { body: "  spam link  " })).status, 201);
  assert.equal((await reader("POST", `${url}/report`, { body: " " })).status, 422);
  const stored = await dbRows(svc.service, sql<{ body: string }>`SELECT body FROM mp_reports`);
  assert.deepEqual(
    stored.map((r) => r.body),
    ["spam link"],
  );
});

test("publish and push are the owner's only; versions must increase", async () => {
  const { script, item } = await publish(author, "Owned", "Console.Log(1);");
  const readerScript = (await reader("POST", "/scripts", { name: "mine", body: "Console.Log(2);" }))
    .body;

  const refusals: [string, Call, string, unknown, number][] = [
    ["publish another's script", reader, `/scripts/${script.id}/publish`, listing("Stolen"), 404],
    [
      "push another's script",
      reader,
      `/scripts/${script.id}/update-marketplace-item`,
      { version: "2.0.0" },
      404,
    ],
    [
      "publish the same script twice",
      author,
      `/scripts/${script.id}/publish`,
      listing("Again"),
      409,
    ],
    [
      "push an unpublished script",
      reader,
      `/scripts/${readerScript.id}/update-marketplace-item`,
      { version: "2.0.0" },
      422,
    ],
    [
      "same version",
      author,
      `/scripts/${script.id}/update-marketplace-item`,
      { version: "1.0.0" },
      422,
    ],
    [
      "lower version",
      author,
      `/scripts/${script.id}/update-marketplace-item`,
      { version: "0.9.9" },
      422,
    ],
    [
      "not a version",
      author,
      `/scripts/${script.id}/update-marketplace-item`,
      { version: "1.2" },
      422,
    ],
    [
      "four parts",
      author,
      `/scripts/${script.id}/update-marketplace-item`,
      { version: "1.2.3.4" },
      422,
    ],
    [
      "wipe not a boolean",
      author,
      `/scripts/${script.id}/update-marketplace-item`,
      { version: "3.0.0", requires_state_wipe: "yes" },
      422,
    ],
    [
      "four categories",
      author,
      `/scripts/${readerScript.id}/publish`,
      listing("X", { categories: ["Gaming", "Mouse", "Utilities", "Development"] }),
      422,
    ],
    [
      "unknown tag",
      reader,
      `/scripts/${readerScript.id}/publish`,
      listing("X", { tags: ["made-up"] }),
      422,
    ],
    [
      "blurb past 400",
      reader,
      `/scripts/${readerScript.id}/publish`,
      listing("X", { card_description: "x".repeat(401) }),
      422,
    ],
    ["blank title", reader, `/scripts/${readerScript.id}/publish`, listing(" "), 422],
  ];
  for (const [what, who, path, body, status] of refusals) {
    const res = await who("POST", path, body);
    assert.equal(res.status, status, `${what}: ${res.text}`);
  }
  const refusal = await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
    version: "1.0.0",
  });
  assert.match(refusal.body.errors[0].detail, /not above the latest version 1\.0\.0/);

  // The script's marker is the user's to write: pointing it at another's item gives no push.
  await reader("PATCH", `/scripts/${readerScript.id}`, { published_marketplace_item_id: item.id });
  assert.equal(
    (
      await reader("POST", `/scripts/${readerScript.id}/update-marketplace-item`, {
        version: "5.0.0",
      })
    ).status,
    403,
  );
  assert.equal(
    (await reader("PATCH", `/marketplace/items/${item.id}`, { title: "Mine now" })).status,
    403,
  );

  // Parts compare as numbers: 1.10.0 is above 1.9.0.
  for (const version of ["1.9.0", "1.10.0"])
    assert.equal(
      (await author("POST", `/scripts/${script.id}/update-marketplace-item`, { version })).status,
      201,
      version,
    );
  const pushed = await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
    version: "10.0.1",
    requires_state_wipe: true,
  });
  assert.equal(pushed.status, 201);
  assert.deepEqual(pushed.body.moderation, {
    scan_failed: false,
    internal_hidden: false,
    internal_needs_review: false,
  });
  const versions = (await reader("GET", `/marketplace/items/${item.id}/versions`)).body;
  assert.deepEqual(
    versions.map((v: { version: string }) => v.version),
    ["10.0.1", "1.10.0", "1.9.0", "1.0.0"],
  );
  assert.equal(versions[0].requires_state_wipe, true);
  assert.equal(versions[0].moderation, undefined);
  assert.deepEqual(
    versions.map((v: { notes: string }) => v.notes),
    ["", "", "", ""],
  );
  const noted = await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
    version: "10.1.0",
    notes: "  Faster clicks.\nFixed the tray.  ",
  });
  assert.equal(noted.status, 201, noted.text);
  const withNotes = (await reader("GET", `/marketplace/items/${item.id}/versions`)).body[0];
  assert.deepEqual(
    [withNotes.version, withNotes.notes],
    ["10.1.0", "Faster clicks.\nFixed the tray."],
  );
  for (const notes of [5, "x".repeat(5001)])
    assert.equal(
      (
        await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
          version: "11.0.0",
          notes,
        })
      ).status,
      422,
      String(notes).slice(0, 10),
    );
  const marked = (await author("GET", `/scripts/${script.id}`)).body;
  assert.equal(marked.published_marketplace_item_id, item.id);
});

test("the listing's texts and visibility change by PATCH; an unlisted item leaves the list, not its address", async () => {
  const { item } = await publish(author, "Unlistable");
  const url = `/marketplace/items/${item.id}`;
  const changed = await author("PATCH", url, { title: "Renamed Thing", visible: false });
  assert.equal(changed.status, 200);
  assert.deepEqual([changed.body.name, changed.body.visible], ["Renamed Thing", false]);
  assert.deepEqual(names(await reader("GET", "/marketplace/items?name=renamed")), []);
  assert.deepEqual(names(await author("GET", "/marketplace/items?name=renamed")), [
    "Renamed Thing",
  ]);
  assert.deepEqual(names(await reader("GET", "/marketplace/items?name=unlistable")), []);
  assert.equal((await reader("GET", url)).status, 200);
  for (const bad of [{ title: "" }, { visible: "no" }, { card_description: "x".repeat(401) }])
    assert.equal((await author("PATCH", url, bad)).status, 422);
  const same = await author("PATCH", url, {});
  assert.equal(same.body.updated_at, changed.body.updated_at);
});

test("update-from-marketplace takes the version's body, and resets the state only when the version says so", async () => {
  const { script, item } = await publish(author, "Stateful", "Console.Log('v1');");
  const imported = (await reader("POST", `/marketplace/items/${item.id}/import`)).body;
  await reader("PATCH", `/scripts/${imported.id}`, { state: { count: 7 } });

  await author("PATCH", `/scripts/${script.id}`, { body: "Console.Log('v2');" });
  await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
    version: "1.1.0",
    requires_state_wipe: false,
  });
  await author("PATCH", `/scripts/${script.id}`, { body: "Console.Log('v3');" });
  await author("POST", `/scripts/${script.id}/update-marketplace-item`, {
    version: "2.0.0",
    requires_state_wipe: true,
  });

  const kept = await reader("POST", `/scripts/${imported.id}/update-from-marketplace`, {
    version: "1.1.0",
  });
  assert.equal(kept.status, 200, kept.text);
  assert.deepEqual(
    [kept.body.body, kept.body.imported_marketplace_version, kept.body.state],
    ["Console.Log('v2');", "1.1.0", { count: 7 }],
  );
  const wiped = await reader("POST", `/scripts/${imported.id}/update-from-marketplace`, {
    version: "2.0.0",
  });
  assert.deepEqual(
    [wiped.body.body, wiped.body.imported_marketplace_version, wiped.body.state],
    ["Console.Log('v3');", "2.0.0", null],
  );
  assert.deepEqual((await reader("GET", `/scripts/${imported.id}`)).body, wiped.body);

  const plain = (await reader("POST", "/scripts", { name: "plain", body: "x" })).body;
  const refusals: [string, string, unknown, number][] = [
    ["not imported", `/scripts/${plain.id}/update-from-marketplace`, { version: "1.0.0" }, 422],
    [
      "no such version",
      `/scripts/${imported.id}/update-from-marketplace`,
      { version: "3.0.0" },
      404,
    ],
    ["no version given", `/scripts/${imported.id}/update-from-marketplace`, {}, 422],
    [
      "another's script",
      `/scripts/${script.id}/update-from-marketplace`,
      { version: "1.0.0" },
      404,
    ],
  ];
  for (const [what, path, body, status] of refusals)
    assert.equal((await reader("POST", path, body)).status, status, what);
});

test("a user's account going takes their listings and reviews with it", async () => {
  const leaving = await callerFor(svc, "leaving@example.test");
  const { item } = await publish(leaving, "Goes Away Soon");
  const { item: kept } = await publish(author, "Stays Here");
  await leaving("POST", `/marketplace/items/${kept.id}/review`, { rating: 1, body: "meh" });
  const [{ id }] = (await dbRows(
    svc.service,
    sql<{ id: string }>`SELECT id FROM users WHERE email = 'leaving@example.test'`,
  )) as [{ id: string }];
  await sql`DELETE FROM users WHERE id = ${id}`.execute(svc.service.store.db);
  // The search index followed the cascade (PostgreSQL's lives in the row itself).
  if (ENGINE === "sqlite")
    await sql`INSERT INTO mp_items_fts (mp_items_fts) VALUES ('integrity-check')`.execute(
      svc.service.store.db,
    );
  assert.equal((await reader("GET", `/marketplace/items/${item.id}`)).status, 404);
  assert.deepEqual(names(await reader("GET", "/marketplace/items?name=goes")), []);
  const stays = (await reader("GET", `/marketplace/items/${kept.id}`)).body;
  assert.deepEqual([stays.total_reviews, stays.average_rating], [0, null]);
});
