// Image uploads of a listing: a multipart form whose one part "file" is a JPEG, PNG, GIF or
// WebP of at most 5 MiB and at most MAX_IMAGE_SIDE pixels a side, read from its header (a
// small file can claim a picture that no viewer could decode). The type is taken from the
// bytes, not from what the form claims, since every viewer is handed the image as that type.
import busboy from "busboy";
import type { IncomingMessage } from "node:http";
import { HttpError } from "../http.js";

export const MAX_IMAGE_BYTES = 5 * 1024 * 1024;
/** Room for the form's boundaries and part headers around the file. */
const FORM_OVERHEAD = 64 * 1024;
/** How much of a refused upload is read and dropped before its connection is closed. */
const DRAIN_LIMIT = 32 * 1024 * 1024;

export const IMAGE_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp"] as const;
export type ImageType = (typeof IMAGE_TYPES)[number];

/** The image type the bytes begin with, or null for anything else. */
export function sniffImage(data: Buffer): ImageType | null {
  if (data.length >= 3 && data[0] === 0xff && data[1] === 0xd8 && data[2] === 0xff)
    return "image/jpeg";
  if (
    data.length >= 8 &&
    data.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
  )
    return "image/png";
  if (data.length >= 6 && /^GIF8[79]a$/.test(data.subarray(0, 6).toString("latin1")))
    return "image/gif";
  if (
    data.length >= 12 &&
    data.subarray(0, 4).toString("latin1") === "RIFF" &&
    data.subarray(8, 12).toString("latin1") === "WEBP"
  )
    return "image/webp";
  return null;
}

/** The largest width and height, and pixel count, a listing's image may have. */
export const MAX_IMAGE_SIDE = 8192;
export const MAX_IMAGE_PIXELS = 40_000_000;

/** The width and height an image's header gives, or null when the header cannot be read. */
export function imageSize(data: Buffer, mime: ImageType): { width: number; height: number } | null {
  const at = (n: number) => (n < data.length ? data[n]! : -1);
  const be16 = (n: number) => (n + 2 <= data.length ? data.readUInt16BE(n) : -1);
  const le16 = (n: number) => (n + 2 <= data.length ? data.readUInt16LE(n) : -1);
  const le24 = (n: number) => (n + 3 <= data.length ? data.readUIntLE(n, 3) : -1);
  const size = (width: number, height: number) =>
    width > 0 && height > 0 ? { width, height } : null;
  switch (mime) {
    case "image/png":
      // The first chunk is IHDR: width and height, four bytes each.
      if (data.length < 24 || data.subarray(12, 16).toString("latin1") !== "IHDR") return null;
      return size(data.readUInt32BE(16), data.readUInt32BE(20));
    case "image/gif":
      return size(le16(6), le16(8));
    case "image/webp": {
      const chunk = data.subarray(12, 16).toString("latin1");
      if (chunk === "VP8X") return size(le24(24) + 1, le24(27) + 1);
      if (chunk === "VP8L") {
        if (at(20) !== 0x2f || data.length < 25) return null;
        const bits = data.readUInt32LE(21);
        return size((bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1);
      }
      if (chunk === "VP8 ") {
        if (at(23) !== 0x9d || at(24) !== 0x01 || at(25) !== 0x2a) return null;
        return size(le16(26) & 0x3fff, le16(28) & 0x3fff);
      }
      return null;
    }
    case "image/jpeg": {
      // Walk the segments to the frame header (SOF0-15 but DHT, JPG and DAC).
      let i = 2;
      while (i + 4 <= data.length) {
        if (data[i] !== 0xff) return null;
        const marker = data[i + 1]!;
        if (marker === 0xff) {
          i++;
          continue;
        }
        if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
          i += 2;
          continue;
        }
        if (marker === 0xd9 || marker === 0xda) return null; // data before any frame header
        const length = be16(i + 2);
        if (length < 2) return null;
        if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker))
          return size(be16(i + 7), be16(i + 5));
        i += 2 + length;
      }
      return null;
    }
  }
}

const refusedType = () => new HttpError(415, "The image must be a PNG, JPEG, GIF or WebP file");
const tooLarge = () =>
  new HttpError(413, `The image is larger than ${MAX_IMAGE_BYTES / (1024 * 1024)} MB`);

/**
 * Reads and drops what is left of a request refused before its body was read, so the caller
 * gets the answer on its connection instead of a reset; a body past DRAIN_LIMIT is cut off.
 */
export function drainBody(req: IncomingMessage): Promise<void> {
  return new Promise((resolve) => {
    if (req.complete || req.destroyed) return resolve();
    let received = 0;
    req.on("data", (chunk: Buffer) => {
      received += chunk.length;
      if (received > DRAIN_LIMIT) req.destroy();
    });
    req.on("end", () => resolve());
    req.on("close", () => resolve());
    req.resume();
  });
}

/** Reads the form's "file" part; refuses a missing, oversized or non-image file, or one too many pixels large. */
export interface ImageUpload {
  mime: ImageType;
  data: Buffer;
  width: number;
  height: number;
}

export function readImageUpload(req: IncomingMessage): Promise<ImageUpload> {
  return new Promise((resolve, reject) => {
    if (!/^multipart\/form-data\s*;/i.test(req.headers["content-type"] ?? "")) {
      req.resume();
      reject(new HttpError(415, 'The image is sent as a multipart form with one part "file"'));
      return;
    }
    let refusal: HttpError | null =
      Number(req.headers["content-length"] ?? "0") > MAX_IMAGE_BYTES + FORM_OVERHEAD
        ? tooLarge()
        : null;
    let received = 0;
    req.on("data", (chunk: Buffer) => {
      received += chunk.length;
      if (refusal && received > DRAIN_LIMIT) req.destroy();
    });
    if (refusal) {
      // Drop the rest so the caller still reads the answer on its connection.
      req.on("end", () => reject(refusal));
      req.on("close", () => reject(refusal));
      req.resume();
      return;
    }
    let form: busboy.Busboy;
    try {
      form = busboy({
        headers: req.headers,
        limits: { files: 1, fileSize: MAX_IMAGE_BYTES + 1, fields: 16, fieldSize: 1024, parts: 17 },
      });
    } catch {
      req.resume();
      reject(new HttpError(400, "The multipart form is malformed"));
      return;
    }
    let image: ImageUpload | null = null;
    form.on("file", (field, stream, info) => {
      if (field !== "file") {
        stream.on("error", () => {});
        stream.resume();
        return;
      }
      const chunks: Buffer[] = [];
      // A form torn off inside the file fails the file too; the form's error answers it.
      stream.on("error", () => (refusal ??= new HttpError(400, "The multipart form is malformed")));
      stream.on("data", (c: Buffer) => chunks.push(c));
      stream.on("limit", () => {
        refusal ??= tooLarge();
        chunks.length = 0;
      });
      stream.on("end", () => {
        if (refusal) return;
        const data = Buffer.concat(chunks);
        // The parser stops one byte past the limit, so a file of exactly the limit passes.
        if (data.length > MAX_IMAGE_BYTES) {
          refusal = tooLarge();
          return;
        }
        const mime = sniffImage(data);
        // The bytes decide; a part that claims another image type is refused too.
        if (
          mime === null ||
          (info.mimeType !== "application/octet-stream" && info.mimeType !== mime)
        )
          refusal = refusedType();
        else {
          const dims = imageSize(data, mime);
          if (dims === null)
            refusal = new HttpError(415, "The image's header cannot be read: it is no whole image");
          else if (
            dims.width > MAX_IMAGE_SIDE ||
            dims.height > MAX_IMAGE_SIDE ||
            dims.width * dims.height > MAX_IMAGE_PIXELS
          )
            refusal = new HttpError(
              422,
              `The image is ${dims.width} × ${dims.height} pixels; at most ${MAX_IMAGE_SIDE} a side and ${MAX_IMAGE_PIXELS / 1_000_000} million in all`,
            );
          else image = { mime, data, ...dims };
        }
      });
    });
    form.on(
      "filesLimit",
      () => (refusal ??= new HttpError(422, 'Send one file, in the part "file"')),
    );
    form.on("error", () => {
      refusal ??= new HttpError(400, "The multipart form is malformed");
      req.unpipe(form);
      req.resume();
      finish();
    });
    form.on("close", () => finish());
    let done = false;
    const finish = () => {
      if (done) return;
      // Answering before the last bytes are read would close the connection under the
      // caller, which may be sending its next request on it already.
      if (!req.readableEnded && !req.destroyed) {
        req.once("end", finish);
        req.resume();
        return;
      }
      done = true;
      if (refusal) reject(refusal);
      else if (image === null) reject(new HttpError(422, 'The form has no part "file"'));
      else resolve(image);
    };
    req.on("close", () => {
      if (!req.complete) {
        refusal ??= new HttpError(400, "The body ended early");
        finish();
      }
    });
    req.pipe(form);
  });
}
