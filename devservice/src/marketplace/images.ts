// Image uploads of a listing: a multipart form whose one part "file" is a JPEG, PNG, GIF or
// WebP of at most 5 MiB. The type is taken from the bytes, not from what the form claims, since
// the image is handed back to every viewer as a data: URL.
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

/** Reads the form's "file" part; refuses a missing, oversized or non-image file. */
export function readImageUpload(req: IncomingMessage): Promise<{ mime: ImageType; data: Buffer }> {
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
    let image: { mime: ImageType; data: Buffer } | null = null;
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
        else image = { mime, data };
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
