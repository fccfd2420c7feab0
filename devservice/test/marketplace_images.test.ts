import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { MAX_IMAGE_BYTES } from "../src/marketplace/images.js";
import { MAX_USER_IMAGE_BYTES } from "../src/routes/marketplace.js";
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

// The header of each accepted type with its width and height, padded: the service reads the
// type and the size from it.
const pad = (head: number[] | string | Buffer, size = 64) => {
  const b = Buffer.alloc(Math.max(size, head.length), 0x20);
  (typeof head === "string" ? Buffer.from(head, "latin1") : Buffer.from(head)).copy(b);
  return b;
};
const u32 = (n: number) => [n >>> 24, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
const pngOf = (w: number, h: number, size = 64) =>
  pad(
    [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52].concat(
      u32(w),
      u32(h),
      [8, 6, 0, 0, 0],
    ),
    size,
  );
// SOI, an APP0 of 4 bytes, then SOF0: precision, height, width.
const jpegOf = (w: number, h: number, size = 64) =>
  pad(
    [0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, h >> 8, h & 0xff, w >> 8, w & 0xff],
    size,
  );
const gifOf = (w: number, h: number) =>
  pad(Buffer.concat([Buffer.from("GIF89a"), Buffer.from([w & 0xff, w >> 8, h & 0xff, h >> 8])]));
const webpOf = (w: number, h: number) => {
  const b = pad("RIFF\x10\x00\x00\x00WEBPVP8X");
  b.writeUIntLE(w - 1, 24, 3);
  b.writeUIntLE(h - 1, 27, 3);
  return b;
};
const PNG = pngOf(160, 90);
const JPEG = jpegOf(1920, 1080);
const GIF = gifOf(16, 9);
const WEBP = webpOf(3840, 2160);

/** Fetches an image address with `token`, as the interface does. */
const fetchImage = (url: string, token: string, headers: Record<string, string> = {}) =>
  fetch(url, { headers: { Authorization: `Bearer ${token}`, ...headers } });

test("each accepted image type is stored and served by its own address, cached", async () => {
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
    const url = res.body[`${slot}_image_url`] as string;
    assert.match(
      url,
      new RegExp(`^${svc.base}/marketplace/images/${itemId}/${slot}\\?v=[\\w-]{22}$`),
    );
    // Any signed-in user who sees the item gets the bytes, as their type, kept for good.
    const got = await fetchImage(url, readerToken);
    assert.equal(got.status, 200, type);
    assert.equal(got.headers.get("content-type"), mime);
    assert.match(got.headers.get("cache-control")!, /private, max-age=31536000, immutable/);
    assert.equal(got.headers.get("x-content-type-options"), "nosniff");
    assert.ok(Buffer.from(await got.arrayBuffer()).equals(data), type);
    const again = await fetchImage(url, readerToken, { "If-None-Match": got.headers.get("etag")! });
    assert.equal(again.status, 304);
  }
  // The list names the same pictures and carries none of their bytes.
  const list = await author("GET", "/marketplace/items");
  const card = list.body.find((i: { id: string }) => i.id === itemId);
  const item = await author("GET", `/marketplace/items/${itemId}`);
  assert.equal(card.cover_image_url, item.body.cover_image_url);
  assert.match(card.detail_image_url, /\/marketplace\/images\/.*\/detail\?v=/);
  assert.ok(!list.text.includes("base64"));

  const before = card.cover_image_url as string;
  const replaced = await upload(
    svc.base,
    authorToken,
    `/marketplace/items/${itemId}/cover`,
    GIF,
    "image/gif",
  );
  assert.notEqual(replaced.body.cover_image_url, before, "new bytes, new address");
  assert.equal(
    (await fetchImage(before, readerToken)).headers.get("cache-control"),
    "private, no-cache",
  );

  const deleted = await author("DELETE", `/marketplace/items/${itemId}/cover`);
  assert.equal(deleted.status, 200);
  assert.deepEqual(
    [deleted.body.cover_image_url === null, deleted.body.detail_image_url !== null],
    [true, true],
  );
  assert.equal((await fetchImage(before, readerToken)).status, 404);
  // Deleting what is not there is no fault.
  assert.equal((await author("DELETE", `/marketplace/items/${itemId}/cover`)).status, 200);

  // Without a sign-in, or for an item the caller cannot see, there is no image.
  const detail = deleted.body.detail_image_url as string;
  assert.equal((await fetch(detail)).status, 401);
  assert.equal(
    (await author("PATCH", `/marketplace/items/${itemId}`, { visible: false })).status,
    200,
  );
  assert.equal((await fetchImage(detail, readerToken)).status, 200, "unlisted, still reachable");
});

test("image sizes are read from the header: too many pixels or no readable header is refused", async () => {
  const cases: [what: string, data: Buffer, type: string, status: number][] = [
    ["a 1,000,000 × 1,000,000 PNG", pngOf(1_000_000, 1_000_000), "image/png", 422],
    ["8193 wide", pngOf(8193, 10), "image/png", 422],
    ["8192 × 8192: too many pixels", jpegOf(8192, 8192), "image/jpeg", 422],
    ["a 65535 × 65535 GIF", gifOf(65535, 65535), "image/gif", 422],
    ["a WebP of 16384 × 16384", webpOf(16384, 16384), "image/webp", 422],
    ["8192 × 4096", pngOf(8192, 4096), "image/png", 200],
    [
      "a PNG without its IHDR",
      pad([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      "image/png",
      415,
    ],
    ["a JPEG without a frame header", pad([0xff, 0xd8, 0xff, 0xda, 0, 4]), "image/jpeg", 415],
    ["a PNG of width 0", pngOf(0, 10), "image/png", 415],
  ];
  for (const [what, data, type, status] of cases) {
    const res = await upload(
      svc.base,
      authorToken,
      `/marketplace/items/${itemId}/detail`,
      data,
      type,
    );
    assert.equal(res.status, status, `${what}: ${JSON.stringify(res.body)}`);
  }
  const big = await upload(
    svc.base,
    authorToken,
    `/marketplace/items/${itemId}/detail`,
    pngOf(1_000_000, 1_000_000),
    "image/png",
  );
  assert.match(big.body.errors[0].detail, /1000000 × 1000000 pixels; at most 8192 a side/);
});

test("one user's images are bounded in all", async () => {
  const heavy = await callerFor(svc, "heavy@example.test");
  const heavyToken = await tokenFor(svc.base, "heavy@example.test");
  const fits = Math.floor(MAX_USER_IMAGE_BYTES / MAX_IMAGE_BYTES);
  const items: string[] = [];
  for (let i = 0; i < Math.ceil(fits / 2) + 1; i++)
    items.push((await publish(heavy, `Heavy ${i}`)).item.id);
  const statuses: number[] = [];
  for (let n = 0; n <= fits; n++) {
    const res = await upload(
      svc.base,
      heavyToken,
      `/marketplace/items/${items[Math.floor(n / 2)]}/${n % 2 ? "detail" : "cover"}`,
      pngOf(100, 100, MAX_IMAGE_BYTES),
      "image/png",
    );
    statuses.push(res.status);
    if (n === fits) assert.match(res.body.errors[0].detail, /each user may keep 50 MB/);
  }
  assert.deepEqual(statuses, [...Array<number>(fits).fill(200), 413]);
  // Replacing an image counts the new bytes instead of the old ones.
  const again = await upload(
    svc.base,
    heavyToken,
    `/marketplace/items/${items[0]}/cover`,
    pngOf(100, 100, MAX_IMAGE_BYTES),
    "image/png",
  );
  assert.equal(again.status, 200);
  // Other users are not bounded by it.
  assert.equal(
    (await upload(svc.base, authorToken, `/marketplace/items/${itemId}/cover`, PNG, "image/png"))
      .status,
    200,
  );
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
      pngOf(10, 10, MAX_IMAGE_BYTES + 1),
      "image/png",
      "file",
      413,
    ],
    [
      "far over the limit",
      authorToken,
      jpegOf(10, 10, 2 * MAX_IMAGE_BYTES),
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
    jpegOf(640, 360, MAX_IMAGE_BYTES),
    "image/jpeg",
  );
  assert.equal(atLimit.status, 200);
  assert.match(atLimit.body.detail_image_url, /\/detail\?v=/);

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
