// The records the core refuses in a push are refused here too, and the ones it takes are kept:
// the same table (tests/data/poison_records.json) is pushed to the core by its own tests.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { caller, signIn, startService, type Running } from "./helpers.js";

interface Case {
  kind: "macros" | "profiles";
  what: string;
  record: string;
}
const table = JSON.parse(
  readFileSync(
    fileURLToPath(new URL("../../../tests/data/poison_records.json", import.meta.url)),
    "utf8",
  ),
) as {
  poison: Case[];
  accepted: Case[];
};

let svc: Running;
let call: ReturnType<typeof caller>;
const existing: Record<string, { id: string }> = {};
before(async () => {
  svc = await startService();
  call = caller(svc.base, await signIn(svc.base, "poison@example.test"));
  existing.macros = (await call("POST", "/macros", { name: "kept", content: [] })).body;
  existing.profiles = (await call("POST", "/profiles", { name: "kept" })).body;
});
after(() => svc.stop());

test("each poison record is refused with 422, on create and on change", async () => {
  assert.ok(table.poison.length > 0);
  for (const c of table.poison) {
    const created = await call("POST", `/${c.kind}`, c.record);
    assert.equal(created.status, 422, `create: ${c.what}`);
    assert.equal(typeof created.body.errors[0].detail, "string", c.what);
    const id = existing[c.kind]!.id;
    const changed = await call("PATCH", `/${c.kind}/${id}`, c.record);
    assert.equal(changed.status, 422, `change: ${c.what}`);
  }
  for (const kind of ["macros", "profiles"] as const) {
    const list = await call("GET", `/${kind}`);
    assert.deepEqual(list.body, [existing[kind]], `${kind}: nothing refused was kept`);
  }
});

test("each accepted record is kept as sent", async () => {
  for (const c of table.accepted) {
    const created = await call("POST", `/${c.kind}`, c.record);
    assert.equal(created.status, 201, `${c.what}: ${created.text}`);
    const sent = JSON.parse(c.record) as Record<string, unknown>;
    const kept = await call("GET", `/${c.kind}/${created.body.id}`);
    for (const [field, value] of Object.entries(sent))
      assert.deepEqual(kept.body[field], value, `${c.what}: ${field}`);
  }
});

test("a refusal names the field at fault", async () => {
  const cases: [string, RegExp][] = [
    ["a keyboard step without data", /^content\[0\]\.data is missing$/],
    [
      "a step delay with a fraction",
      /^content\[0\]\.delay must be a whole number written without a fraction or exponent, not the number 1\.5$/,
    ],
    ["a mapping without mode", /^mappings\[0\]\.mode is missing$/],
    ["a lone surrogate in the name", /^name holds a lone surrogate/],
    ["step data nested 600 deep", /^The body is nested deeper than 64 levels$/],
  ];
  for (const [what, detail] of cases) {
    const c = table.poison.find((p) => p.what === what)!;
    assert.match((await call("POST", `/${c.kind}`, c.record)).body.errors[0].detail, detail, what);
  }
});
