import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { signIn, startService, type Running } from "./helpers.js";

let svc: Running;
before(async () => (svc = await startService()));
after(() => svc.stop());

test("preflights of the page's origins are allowed, others refused", async () => {
  const cases: [string, number, string | null][] = [
    ["quorvanel://app", 204, "quorvanel://app"],
    ["http://localhost:5173", 204, "http://localhost:5173"],
    ["http://evil.example", 403, null],
  ];
  for (const [origin, status, allowed] of cases) {
    const res = await fetch(`${svc.base}/macros/abc`, {
      method: "OPTIONS",
      headers: {
        Origin: origin,
        "Access-Control-Request-Method": "PATCH",
        "Access-Control-Request-Headers": "authorization,content-type",
      },
    });
    assert.equal(res.status, status, origin);
    assert.equal(res.headers.get("access-control-allow-origin"), allowed, origin);
    if (allowed) {
      assert.match(res.headers.get("access-control-allow-methods")!, /PATCH/);
      assert.match(res.headers.get("access-control-allow-headers")!, /Authorization/);
      assert.match(res.headers.get("access-control-allow-headers")!, /Content-Type/);
    }
  }
});

test("the paging headers are exposed to the page", async () => {
  const token = await signIn(svc.base, "cors@example.test");
  const res = await fetch(`${svc.base}/profiles`, {
    headers: { Origin: "quorvanel://app", Authorization: `Bearer ${token}` },
  });
  assert.equal(res.status, 200);
  const exposed = res.headers.get("access-control-expose-headers")!.split(/,\s*/);
  assert.deepEqual(exposed.sort(), ["Current-Page", "Page-Items", "Total-Count", "Total-Pages"]);
  assert.equal(res.headers.get("total-count"), "0");
  // Errors carry the CORS headers too, so the page can read their detail.
  const refused = await fetch(`${svc.base}/profiles`, { headers: { Origin: "quorvanel://app" } });
  assert.equal(refused.status, 401);
  assert.equal(refused.headers.get("access-control-allow-origin"), "quorvanel://app");
});
