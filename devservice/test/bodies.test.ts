// Bodies whose parse would cost far more than their bytes say: too wide, too many members,
// too many different member names. They are refused as they arrive, and the others' requests
// are answered meanwhile.
import assert from "node:assert/strict";
import { request } from "node:http";
import { after, before, test } from "node:test";
import { WIDTH_DEFAULTS } from "../src/http.js";
import { caller, json, raw, signIn, startService, type Running } from "./helpers.js";

let svc: Running;
let token: string;
before(async () => {
  svc = await startService();
  token = await signIn(svc.base, "wide@example.test");
});
after(() => svc.stop());

const members = (n: number, key: (i: number) => string, value = "1") => {
  const parts: string[] = [];
  for (let i = 0; i < n; i++) parts.push(`"${key(i)}":${value}`);
  return `{${parts.join(",")}}`;
};
const step = `{"event_type":"Keyboard","data":{"scan_code":30,"virtual_key":65,"flags":0,"delay":0},"delay":5}`;

test("wide bodies are refused; records as wide as a real one pass", async () => {
  const auth = { Authorization: `Bearer ${token}`, ...json };
  const W = WIDTH_DEFAULTS;
  const cases: [name: string, path: string, body: string, status: number][] = [
    [
      "10^6 members in one object",
      "/scripts",
      `{"state":${members(1_000_000, (i) => `k${i}`)}}`,
      422,
    ],
    [
      "one member past an object's width",
      "/scripts",
      `{"state":${members(W.maxObjectWidth + 1, (i) => `k${i}`)}}`,
      422,
    ],
    [
      "a state of as many names as an object may hold",
      "/scripts",
      `{"state":${members(W.maxObjectWidth, (i) => `k${i}`)}}`,
      201,
    ],
    [
      "one entry past a list's width",
      "/scripts",
      `{"state":{"a":[${"1,".repeat(W.maxArrayWidth)}1]}}`,
      422,
    ],
    [
      "small objects of names never seen before",
      "/scripts",
      `{"state":{"a":[${Array.from({ length: W.maxDistinctKeys / 4 + 1 }, (_, i) =>
        members(4, (j) => `n${i * 4 + j}`),
      ).join(",")}]}}`,
      422,
    ],
    [
      "many wide objects of the same names",
      "/scripts",
      `{"state":{"a":[${Array(Math.ceil(W.maxWideMembers / 36) + 1)
        .fill(members(100, (i) => `k${i}`))
        .join(",")}]}}`,
      422,
    ],
    [
      "a macro of 20,000 steps",
      "/macros",
      `{"name":"long","content":[${Array(20_000).fill(step).join(",")}]}`,
      201,
    ],
  ];
  for (const [name, path, body, status] of cases) {
    const res = await raw(svc.base, "POST", path, auth, body);
    assert.equal(res.status, status, `${name}: ${res.text.slice(0, 200)}`);
  }
});

test("another user is answered while a 12 MB body of 10^6 members arrives", async () => {
  const other = caller(svc.base, await signIn(svc.base, "other@example.test"));
  const body = Buffer.from(`{"state":${members(1_000_000, (i) => `k${i}`)}}`);
  const upload = request(new URL("/scripts", svc.base), {
    method: "POST",
    headers: { ...json, Authorization: `Bearer ${token}`, "Content-Length": String(body.length) },
  });
  upload.on("error", () => {});
  const refused = new Promise<number>((resolve) =>
    upload.on("response", (res) => (res.resume(), resolve(res.statusCode!))),
  );
  // The first MB holds more than one object may: refused before the rest is sent.
  upload.write(body.subarray(0, 1024 * 1024));
  assert.equal(await refused, 422);
  assert.equal((await other("GET", "/me")).status, 200);
  upload.end(body.subarray(1024 * 1024));
});
