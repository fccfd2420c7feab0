import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { sql } from "kysely";
import { caller, dbRows, json, startService, type Running } from "./helpers.js";

let svc: Running;
before(async () => (svc = await startService()));
after(() => svc.stop());

test("browser sign-in: 404 until approved, the token once, then /me", async () => {
  const start = await fetch(`${svc.base}/auth/start-login`, { method: "POST", headers: json });
  assert.equal(start.status, 200);
  const { attempt_id, poll_secret } = (await start.json()) as Record<string, string>;
  const poll = () =>
    fetch(
      `${svc.base}/auth/poll-login?attempt_id=${attempt_id}&poll_secret=${encodeURIComponent(poll_secret!)}`,
    );

  assert.equal((await poll()).status, 404);

  const page = await fetch(`${svc.base}/auth/desktop-login?attempt_id=${attempt_id}`);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /Allow this device to sign in/);
  assert.equal(page.headers.get("x-frame-options"), "DENY");

  const approve = await fetch(`${svc.base}/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({
      attempt_id: attempt_id!,
      email: "Ada@Example.test",
      password: "correct horse",
      name: "Ada",
    }),
  });
  assert.equal(approve.status, 200);

  const wrongSecret = await fetch(
    `${svc.base}/auth/poll-login?attempt_id=${attempt_id}&poll_secret=nope`,
  );
  assert.equal(wrongSecret.status, 404, "a wrong secret neither completes nor spends the attempt");

  const done = await poll();
  assert.equal(done.status, 200);
  const { status, token } = (await done.json()) as Record<string, string>;
  assert.equal(status, "complete");
  assert.match(token!, /^qvt_/);
  assert.equal((await poll()).status, 404, "the token is handed out once");

  const me = await caller(svc.base, token!)("GET", "/me");
  assert.equal(me.status, 200);
  assert.equal(me.body.email, "ada@example.test");
  assert.equal(me.body.name, "Ada");
  assert.ok(me.body.id && me.body.created_at);

  // Only the token's hash is kept.
  const rows = await dbRows(svc.service, sql<{ hash: string }>`SELECT hash FROM tokens`);
  assert.ok(
    rows.length > 0 && rows.every((r) => r.hash !== token && /^[0-9a-f]{64}$/.test(r.hash)),
  );

  // A used link shows the expired page instead of a second approval.
  const again = await fetch(`${svc.base}/auth/desktop-login?attempt_id=${attempt_id}`);
  assert.equal(again.status, 404);
});

test("the approval form refuses a bad email", async () => {
  const { attempt_id } = (await (
    await fetch(`${svc.base}/auth/start-login`, { method: "POST" })
  ).json()) as Record<string, string>;
  const res = await fetch(`${svc.base}/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ attempt_id: attempt_id!, email: "not an email" }),
  });
  assert.equal(res.status, 422);
  assert.match(await res.text(), /Enter a valid email address/);
});

test("refused callers of /me and of the poll", async () => {
  const cases: [string, string | undefined, number][] = [
    ["no token", undefined, 401],
    ["unknown token", "Bearer qvt_unknown", 401],
    ["other scheme", "Basic abc", 401],
  ];
  for (const [name, auth, status] of cases) {
    const res = await fetch(`${svc.base}/me`, { headers: auth ? { Authorization: auth } : {} });
    assert.equal(res.status, status, name);
    const body = (await res.json()) as { errors: { detail: string }[] };
    assert.ok(body.errors[0]!.detail.length > 0, name);
  }
  const bad = await fetch(`${svc.base}/auth/poll-login?attempt_id=x`);
  assert.equal(bad.status, 422);
});

test("the control routes answer 404 when the flag is off", async () => {
  const off = await startService(false);
  try {
    const res = await fetch(`${off.base}/__control/reset`, { method: "POST" });
    assert.equal(res.status, 404);
  } finally {
    await off.stop();
  }
});
