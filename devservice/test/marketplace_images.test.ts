import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { MAX_IMAGE_BYTES } from "../src/marketplace/images.js";
import { raw, startService, type Running } from "./helpers.js";
import { callerFor, publish, tokenFor, upload, type Call } from "./marketplace_helpers.js";

let svc: Running;
let author: Call;
let authorToken: string;
let readerToken: string;
let itemId: string;
before(async () => {
  svc = await startService();
  authorToken = await tokenFor(svc.base, "author@example.test");
  readerToken = await tokenFor(svc.base, "reader@example.test");
  author = await callerFor(svc, "author@example.test");
  itemId = (await publish(author, "Pictured")).item.id;
});
after(() => svc.stop());

// The first bytes of each accepted type, padded: the service reads the type from them.
const pad = (head: number[] | string, size = 64) => {
  const b = Buffer.alloc(size, 0x20);
  (typeof head === "string" ? Buffer.from(head, "latin1") : Buffer.from(head)).copy(b);
  return b;
};
const PNG = pad([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const JPEG = pad([0xff, 0xd8, 0xff, 0xe0]);
const GIF = pad("GIF89a");
const WEBP = pad("RIFF\x10\x00\x00\x00WEBPVP8 ");

test("each accepted image type is stored and served as a data: URL", async () => {
  const cases: [slot: string, data: Buffer, type: string, mime: string][] = [
    ["cover", PNG, "image/png", "image/png"],
    ["detail", JPEG, "image/jpeg", "image/jpeg"],
    ["cover", GIF, "image/gif", "image/gif"],
    ["detail", WEBP, "image/webp", "image/webp"],
    ["cover", PNG, "application/octet-stream", "image/png"], // a form without a type: the bytes decide
  ];
  for (const [slot, data, type, mime] of cases) {
    const res = await upload(
      svc.base,
      authorToken,
      `/marketplace/items/${itemId}/${slot}`,
      data,
      type,
    );
    assert.equal(res.status, 200, `${type}: ${JSON.stringify(res.body)}`);
    assert.equal(res.body[`${slot}_image_url`], `data:${mime};base64,${data.toString("base64")}`);
  }
  // The list shows the same pictures.
  const card = (await author("GET", "/marketplace/items")).body.find(
    (i: { id: string }) => i.id === itemId,
  );
  assert.equal(card.cover_image_url, `data:image/png;base64,${PNG.toString("base64")}`);
  assert.match(card.detail_image_url, /^data:image\/webp;base64,/);

  const deleted = await author("DELETE", `/marketplace/items/${itemId}/cover`);
  assert.equal(deleted.status, 200);
  assert.deepEqual(
    [deleted.body.cover_image_url === null, deleted.body.detail_image_url !== null],
    [true, true],
  );
  // Deleting what is not there is no fault.
  assert.equal((await author("DELETE", `/marketplace/items/${itemId}/cover`)).status, 200);
});

test("refused uploads: a wrong type, a false claim, too large, no file, not the owner", async () => {
  const cases: [
    what: string,
    token: string,
    data: Buffer,
    type: string,
    field: string,
    status: number,
  ][] = [
    [
      "a text file",
      authorToken,
      Buffer.from("<svg onload=alert(1)>"),
      "image/svg+xml",
      "file",
      415,
    ],
    ["HTML claimed as PNG", authorToken, pad("<html><script>"), "image/png", "file", 415],
    ["a GIF claimed as PNG", authorToken, GIF, "image/png", "file", 415],
    [
      "one byte over the limit",
      authorToken,
      pad([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], MAX_IMAGE_BYTES + 1),
      "image/png",
      "file",
      413,
    ],
    [
      "far over the limit",
      authorToken,
      pad([0xff, 0xd8, 0xff], 2 * MAX_IMAGE_BYTES),
      "image/jpeg",
      "file",
      413,
    ],
    ["the wrong part name", authorToken, PNG, "image/png", "image", 422],
    ["another user's item", readerToken, PNG, "image/png", "file", 403],
    ["no sign-in", "", PNG, "image/png", "file", 401],
  ];
  for (const [what, token, data, type, field, status] of cases) {
    const res = await upload(
      svc.base,
      token,
      `/marketplace/items/${itemId}/detail`,
      data,
      type,
      field,
    ).catch((e: Error) => {
      throw new Error(`${what}: ${e.message} (${String(e.cause)})`);
    });
    assert.equal(res.status, status, `${what}: ${JSON.stringify(res.body)}`);
  }
  const atLimit = await upload(
    svc.base,
    authorToken,
    `/marketplace/items/${itemId}/detail`,
    pad([0xff, 0xd8, 0xff], MAX_IMAGE_BYTES),
    "image/jpeg",
  );
  assert.equal(atLimit.status, 200);
  assert.match(atLimit.body.detail_image_url, /^data:image\/jpeg;base64,/);

  const json = await raw(
    svc.base,
    "POST",
    `/marketplace/items/${itemId}/cover`,
    { Authorization: `Bearer ${authorToken}`, "Content-Type": "application/json" },
    "{}",
  );
  assert.equal(json.status, 415);
  const torn = await raw(
    svc.base,
    "POST",
    `/marketplace/items/${itemId}/cover`,
    { Authorization: `Bearer ${authorToken}`, "Content-Type": "multipart/form-data; boundary=zz" },
    '--zz\r\nContent-Disposition: form-data; name="file"; filename="a"\r\n\r\nGIF89a',
  );
  assert.equal(torn.status, 400);
});
