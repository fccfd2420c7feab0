import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { caller, mappingOf, signIn, startService, type Running } from "./helpers.js";

let svc: Running;
let call: ReturnType<typeof caller>;
let other: ReturnType<typeof caller>;
before(async () => {
  svc = await startService();
  call = caller(svc.base, await signIn(svc.base, "one@example.test"));
  other = caller(svc.base, await signIn(svc.base, "two@example.test"));
});
after(() => svc.stop());

const MISSING = "00000000-0000-4000-8000-000000000000";
const step = {
  event_type: "Keyboard",
  data: { scan_code: 30, virtual_key: 65, flags: 0, delay: 0 },
  delay: 5,
};

// Per kind: a valid create body, a change, and a body each field check refuses.
const kinds = [
  {
    path: "/macros",
    create: { name: "M", content: [step] },
    change: { name: "M2" },
    bad: { content: [{ event_type: "Keyboard", delay: -1 }] },
  },
  {
    path: "/profiles",
    create: { name: "P", file_path: "C:\\a.exe" },
    change: { mappings: [mappingOf(MISSING)] },
    bad: { mappings: [1] },
  },
  {
    path: "/scripts",
    create: { name: "S", body: "Console.Log(1)" },
    change: { enabled: true, state: { k: 1 } },
    bad: { enabled: "yes" },
  },
];

test("each record route: create, list, read, change, delete, then 404", async () => {
  for (const k of kinds) {
    const created = await call("POST", k.path, k.create);
    assert.equal(created.status, 201, k.path);
    const id = created.body.id as string;
    assert.match(id, /^[0-9a-f-]{36}$/);

    const list = await call("GET", k.path);
    assert.equal(list.status, 200);
    assert.deepEqual(
      list.body.map((r: { id: string }) => r.id),
      [id],
    );

    const changed = await call("PATCH", `${k.path}/${id}`, { ...created.body, ...k.change });
    assert.equal(changed.status, 200, k.path);
    for (const [f, v] of Object.entries(k.change))
      assert.deepEqual(changed.body[f], v, `${k.path} ${f}`);
    assert.deepEqual((await call("GET", `${k.path}/${id}`)).body, changed.body);

    const del = await call("DELETE", `${k.path}/${id}`);
    assert.equal(del.status, 204);
    assert.equal(del.text, "");
    for (const [m, body] of [["GET"], ["PATCH", {}], ["DELETE"]] as const) {
      const gone = await call(m, `${k.path}/${id}`, body);
      assert.equal(gone.status, 404, `${m} ${k.path}`);
      assert.match(gone.body.errors[0].detail, /^No (macro|profile|script) with id/);
    }
  }
});

test("refusals: 422 for bad fields, 401 without a token, 400 for malformed JSON", async () => {
  const anon = caller(svc.base, null);
  for (const k of kinds) {
    const cases: [string, Promise<{ status: number; body: any }>, number][] = [
      ["bad field on create", call("POST", k.path, k.bad), 422],
      ["body not an object", call("POST", k.path, [1]), 422],
      ["malformed JSON", call("POST", k.path, "{oops"), 400],
      ["no token: list", anon("GET", k.path), 401],
      ["no token: create", anon("POST", k.path, k.create), 401],
      ["unknown id", call("PATCH", `${k.path}/${MISSING}`, {}), 404],
      ["not an id", call("GET", `${k.path}/%E0%A4%A`), 400],
    ];
    for (const [name, pending, status] of cases) {
      const res = await pending;
      assert.equal(res.status, status, `${k.path}: ${name}`);
      assert.equal(typeof res.body.errors[0].detail, "string");
    }
    const created = await call("POST", k.path, k.create);
    const patched = await call("PATCH", `${k.path}/${created.body.id}`, k.bad);
    assert.equal(patched.status, 422, `${k.path}: bad field on change`);
    const mismatch = await call("PATCH", `${k.path}/${created.body.id}`, { id: MISSING });
    assert.equal(mismatch.status, 422, `${k.path}: id of another record in the body`);
    assert.deepEqual(
      (await call("GET", `${k.path}/${created.body.id}`)).body,
      created.body,
      "refused changes change nothing",
    );
  }
  assert.equal(
    (await call("POST", "/profiles", { file_path: "x" })).body.errors[0].detail,
    "name is required",
  );
});

test("a JSON content type with an empty body counts as an empty object", async () => {
  const macro = await call("POST", "/macros");
  assert.equal(macro.status, 201);
  assert.deepEqual([macro.body.name, macro.body.content, macro.body.profile_id], [null, [], null]);
  assert.equal((await call("PATCH", `/macros/${macro.body.id}`)).status, 200);
});

test("users see and change only their own records", async () => {
  const mine = await call("POST", "/scripts", { name: "private" });
  const id = mine.body.id as string;
  const theirs = await other("GET", "/scripts");
  assert.ok(!theirs.body.some((s: { id: string }) => s.id === id));
  for (const [m, body] of [["GET"], ["PATCH", { name: "x" }], ["DELETE"]] as const)
    assert.equal((await other(m, `/scripts/${id}`, body)).status, 404, m);
  assert.equal((await call("GET", `/scripts/${id}`)).body.name, "private");

  const profile = await call("POST", "/profiles", { name: "Mine" });
  const foreign = await other("POST", "/macros", { profile_id: profile.body.id });
  assert.equal(foreign.status, 422, "a macro cannot join another user's profile");
});

test("deleting a profile keeps its macros; deleting a macro drops its bindings", async () => {
  const p = (await call("POST", "/profiles", { name: "App", file_path: "/usr/bin/app" })).body;
  const m1 = (await call("POST", "/macros", { name: "a", profile_id: p.id })).body;
  const m2 = (await call("POST", "/macros", { name: "b", profile_id: p.id })).body;
  const mapping = (id: string) => mappingOf(id);
  await call("PATCH", `/profiles/${p.id}`, { mappings: [mapping(m1.id), mapping(m2.id)] });

  assert.equal((await call("DELETE", `/macros/${m1.id}`)).status, 204);
  assert.deepEqual((await call("GET", `/profiles/${p.id}`)).body.mappings, [mapping(m2.id)]);

  assert.equal((await call("DELETE", `/profiles/${p.id}`)).status, 204);
  assert.equal((await call("GET", `/macros/${m2.id}`)).body.profile_id, null);
});

test("paging: headers and slices, whole list without arguments", async () => {
  const fresh = caller(svc.base, await signIn(svc.base, "pager@example.test"));
  for (let i = 0; i < 5; i++) await fresh("POST", "/macros", { name: `m${i}` });
  const page2 = await fresh("GET", "/macros?page=2&items=2");
  assert.deepEqual(
    page2.body.map((m: { name: string }) => m.name),
    ["m2", "m3"],
  );
  const h = (r: { headers: Headers }) =>
    ["current-page", "page-items", "total-pages", "total-count"].map((n) => r.headers.get(n));
  assert.deepEqual(h(page2), ["2", "2", "3", "5"]);
  const all = await fresh("GET", "/macros");
  assert.equal(all.body.length, 5);
  assert.deepEqual(h(all), ["1", "5", "1", "5"]);
  for (const q of ["page=0", "items=0", "items=5000", "page=x"])
    assert.equal((await fresh("GET", `/macros?${q}`)).status, 422, q);
});
