// Small HTTP helpers: the JSON error body, bounded body reading, and the Host, Origin and CORS checks.
import type { IncomingMessage, ServerResponse } from "node:http";
import { loopShare } from "./loop_share.js";

/** A refusal that reaches the caller as {"errors":[{"detail": ...}]} with its status. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly detail: string,
  ) {
    super(detail);
  }
}

export const PAGING_HEADERS = ["Current-Page", "Page-Items", "Total-Pages", "Total-Count"] as const;

export function sendJson(
  res: ServerResponse,
  status: number,
  value: unknown,
  headers: Record<string, string> = {},
): void {
  sendJsonText(res, status, JSON.stringify(value), headers);
}

export function sendJsonText(
  res: ServerResponse,
  status: number,
  text: string,
  headers: Record<string, string> = {},
): void {
  res.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(text),
    "Cache-Control": "no-store",
    ...headers,
  });
  res.end(text);
}

/**
 * Sends a JSON text made of `pieces` as they come, waiting for the connection to take each
 * one: a caller that reads slowly holds no more than a piece in memory. Each piece is made in
 * the loop's share for long answers, so a caller that reads fast holds up no other request.
 */
export async function sendJsonStream(
  res: ServerResponse,
  status: number,
  pieces: AsyncIterable<string>,
  headers: Record<string, string> = {},
): Promise<void> {
  const iterator = pieces[Symbol.asyncIterator]();
  // The first piece is read before the head goes out, so a failing read is still an error answer.
  await loopShare.turn();
  let next = await iterator.next();
  res.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Cache-Control": "no-store",
    ...headers,
  });
  while (!next.done) {
    if (!res.write(next.value) && !res.destroyed)
      await new Promise<void>((resolve) => {
        const done = () => {
          res.off("drain", done);
          res.off("close", done);
          resolve();
        };
        res.on("drain", done);
        res.on("close", done);
      });
    if (res.destroyed) {
      await iterator.return?.();
      return;
    }
    await loopShare.turn();
    next = await iterator.next();
  }
  res.end();
}

export function sendError(res: ServerResponse, status: number, detail: string): void {
  sendJson(res, status, { errors: [{ detail }] });
}

export function sendNoContent(res: ServerResponse): void {
  res.writeHead(204);
  res.end();
}

export function sendHtml(res: ServerResponse, status: number, html: string): void {
  res.writeHead(status, {
    "Content-Type": "text/html; charset=utf-8",
    "Content-Length": Buffer.byteLength(html),
    "Cache-Control": "no-store",
    // The approval page must not be framed by another site (a framed "Allow" could be clicked blind).
    "Content-Security-Policy":
      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'",
    "X-Frame-Options": "DENY",
  });
  res.end(html);
}

/** Reads the whole body as text, refusing more than `limit` bytes with 413. */
export async function readBody(req: IncomingMessage, limit: number): Promise<string> {
  return (await readBounded(req, limit, null)).toString("utf8");
}

/** Bounds of a JSON body: its size in bytes, how deep arrays and objects may nest, how wide. */
export interface JsonBounds {
  limit: number;
  maxDepth: number;
  /** Members of one object, elements of one array (defaults: WIDTH_DEFAULTS). */
  maxObjectWidth?: number;
  maxArrayWidth?: number;
}

/**
 * What a parse costs grows with the object members more than with the bytes: an object of
 * more than a few dozen members, and each key text not seen before, take many times the work
 * of a small object with known keys. So besides each container's width, a body may hold only
 * so many members in all, so many past the WIDE_FROM-th of their object, and so many
 * distinct key texts.
 */
export const WIDTH_DEFAULTS = {
  maxObjectWidth: 10_000,
  maxArrayWidth: 100_000,
  maxMembers: 1_000_000,
  maxWideMembers: 50_000,
  maxDistinctKeys: 50_000,
};
const WIDE_FROM = 64;

export const tooLarge = (limit: number) =>
  new HttpError(413, `The body is larger than ${limit} bytes`);
export const tooDeep = (maxDepth: number) =>
  new HttpError(422, `The body is nested deeper than ${maxDepth} levels`);
const tooWide = (what: string) => new HttpError(422, `The body holds ${what}`);

/**
 * Follows the nesting of JSON text chunk by chunk, so a deep or wide body is refused at the
 * bytes that make it so instead of after a parse of all of it. It also notes number literals
 * JSON.parse would blur: a fraction or exponent (1.0 reads as 1) and integers past 2^53.
 */
export class JsonScanner {
  private depth = 0;
  private inString = false;
  private escaped = false;
  private numberChars = 0;
  private numberExotic = false;
  /** Per open container: whether it is an object, and its members so far. */
  private readonly objects: boolean[] = [];
  private readonly widths: number[] = [];
  /** A container just opened: the next value is its first member. */
  private opened = false;
  private members = 0;
  private wideMembers = 0;
  private hash = 0;
  /** The hash of the string just closed, until what follows it says whether it was a key. */
  private lastString: number | null = null;
  private readonly keys = new Set<number>();
  private readonly maxObjectWidth: number;
  private readonly maxArrayWidth: number;
  /** Whether some number literal has a fraction, an exponent or more than 15 digits. */
  exoticNumbers = false;

  constructor(
    private readonly maxDepth: number,
    widths: { maxObjectWidth?: number; maxArrayWidth?: number } = {},
  ) {
    this.maxObjectWidth = widths.maxObjectWidth ?? WIDTH_DEFAULTS.maxObjectWidth;
    this.maxArrayWidth = widths.maxArrayWidth ?? WIDTH_DEFAULTS.maxArrayWidth;
  }

  private member(): void {
    const top = this.widths.length - 1;
    if (top < 0) return;
    const width = ++this.widths[top]!;
    const object = this.objects[top]!;
    if (width > (object ? this.maxObjectWidth : this.maxArrayWidth))
      throw tooWide(
        object
          ? `an object of more than ${this.maxObjectWidth} members`
          : `a list of more than ${this.maxArrayWidth} entries`,
      );
    if (++this.members > WIDTH_DEFAULTS.maxMembers)
      throw tooWide(`more than ${WIDTH_DEFAULTS.maxMembers} values in all`);
    if (object && width > WIDE_FROM && ++this.wideMembers > WIDTH_DEFAULTS.maxWideMembers)
      throw tooWide(`more than ${WIDTH_DEFAULTS.maxWideMembers} members of wide objects`);
  }

  feed(chunk: Buffer): void {
    for (let i = 0; i < chunk.length; i++) {
      const c = chunk[i]!;
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === 0x5c) this.escaped = true;
        else if (c === 0x22) {
          this.inString = false;
          this.lastString = this.hash;
          continue;
        }
        this.hash = Math.imul(this.hash ^ c, 16777619);
        continue;
      }
      if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) {
        this.endNumber();
        continue;
      }
      if (this.lastString !== null) {
        if (c === 0x3a && this.keys.size <= WIDTH_DEFAULTS.maxDistinctKeys) {
          this.keys.add(this.lastString);
          if (this.keys.size > WIDTH_DEFAULTS.maxDistinctKeys)
            throw tooWide(`more than ${WIDTH_DEFAULTS.maxDistinctKeys} different member names`);
        }
        this.lastString = null;
      }
      if (this.opened) {
        this.opened = false;
        if (c !== 0x7d && c !== 0x5d) this.member();
      }
      if ((c >= 0x30 && c <= 0x39) || c === 0x2d) {
        this.numberChars++;
        continue;
      }
      if (this.numberChars > 0 && (c === 0x2e || c === 0x65 || c === 0x45 || c === 0x2b)) {
        this.numberExotic = true;
        continue;
      }
      this.endNumber();
      if (c === 0x22) {
        this.inString = true;
        this.hash = 0x811c9dc5;
      } else if (c === 0x2c) this.member();
      else if (c === 0x7b || c === 0x5b) {
        if (++this.depth > this.maxDepth) throw tooDeep(this.maxDepth);
        this.objects.push(c === 0x7b);
        this.widths.push(0);
        this.opened = true;
      } else if (c === 0x7d || c === 0x5d) {
        this.depth--;
        this.objects.pop();
        this.widths.pop();
      }
    }
  }

  finish(): void {
    this.endNumber();
  }

  private endNumber(): void {
    if (this.numberChars === 0) return;
    if (this.numberExotic || this.numberChars > 15) this.exoticNumbers = true;
    this.numberChars = 0;
    this.numberExotic = false;
  }
}

/** How much of a refused body is read and dropped before its connection is closed. */
const DRAIN_LIMIT = 32 * 1024 * 1024;

/**
 * The body's bytes, refused with 413 past `limit` (declared or sent), fed to `scanner` as they
 * come. After a refusal the rest is read and dropped, so the caller still gets the answer on
 * its connection; a body that goes on past DRAIN_LIMIT has the connection closed.
 */
function readBounded(
  req: IncomingMessage,
  limit: number,
  scanner: JsonScanner | null,
): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let refused = false;
    if (Number(req.headers["content-length"] ?? "0") > limit) {
      refused = true;
      reject(tooLarge(limit));
    }
    req.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (refused) {
        if (size > DRAIN_LIMIT) req.destroy();
        return;
      }
      try {
        if (size > limit) throw tooLarge(limit);
        scanner?.feed(chunk);
        chunks.push(chunk);
      } catch (e) {
        refused = true;
        chunks.length = 0;
        reject(e);
      }
    });
    req.on("end", () => {
      if (refused) return;
      try {
        scanner?.finish();
        resolve(Buffer.concat(chunks));
      } catch (e) {
        reject(e);
      }
    });
    req.on("error", (e) => refused || reject(e));
    req.on("close", () => refused || reject(new HttpError(400, "The body ended early")));
  });
}

const JSON_TYPE = /^application\/json\s*(;|$)/i;

/** A JSON body as read: the parsed object, and whether its numbers need a closer look. */
export interface JsonBody {
  value: Record<string, unknown>;
  text: string;
  exoticNumbers: boolean;
}

/**
 * Reads a JSON object body within `bounds`. A body must say it is JSON: a page of another
 * site can send text/plain or a form without asking first, never application/json.
 */
export async function readJsonBody(req: IncomingMessage, bounds: JsonBounds): Promise<JsonBody> {
  const type = req.headers["content-type"];
  const hasBody =
    Number(req.headers["content-length"] ?? "0") > 0 ||
    req.headers["transfer-encoding"] !== undefined;
  if ((type !== undefined || hasBody) && !JSON_TYPE.test(type ?? ""))
    throw new HttpError(415, "The body must be sent as application/json");
  const scanner = new JsonScanner(bounds.maxDepth, bounds);
  const text = (await readBounded(req, bounds.limit, scanner)).toString("utf8");
  return { value: parseJsonObject(text), text, exoticNumbers: scanner.exoticNumbers };
}

/**
 * The JSON object of a request body. An empty body counts as {} even with a JSON content type,
 * since the interface sends its JSON headers on calls that carry no body.
 */
export function parseJsonObject(text: string): Record<string, unknown> {
  if (text.trim() === "") return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (e) {
    throw new HttpError(400, `The body is not valid JSON: ${(e as Error).message}`);
  }
  if (value === null || typeof value !== "object" || Array.isArray(value))
    throw new HttpError(422, "The body must be a JSON object");
  return value as Record<string, unknown>;
}

export const escapeHtml = (s: string): string =>
  s.replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!,
  );

/** Refuses a request whose Host is none of `names` (lower-case host names, IPv6 in brackets). */
export function checkHost(req: IncomingMessage, names: ReadonlySet<string>): void {
  const host = req.headers.host;
  let name: string | null = null;
  try {
    if (host !== undefined && host !== "") name = new URL(`http://${host}`).hostname;
  } catch {
    // not a host: refused below
  }
  if (name === null || !names.has(name))
    throw new HttpError(403, `Host ${JSON.stringify(host ?? "")} is not this service`);
}

const CHANGES = new Set(["POST", "PUT", "PATCH", "DELETE"]);

/**
 * Refuses a change asked for by a page of a foreign origin: one not in `allowed` and not the
 * service's own (the approval page posts to its own address). Callers that are no page, such
 * as the core, send no Origin.
 */
export function checkOrigin(req: IncomingMessage, allowed: ReadonlySet<string>): void {
  const origin = req.headers.origin;
  if (!CHANGES.has(req.method ?? "") || origin === undefined || allowed.has(origin)) return;
  if (origin === `http://${req.headers.host}`) return;
  throw new HttpError(403, `Origin ${origin} may not change anything here`);
}

/**
 * CORS for the page's origins. Returns true when the request was a preflight and has been
 * answered; otherwise adds the headers a browser needs to read the answer.
 */
export function applyCors(
  req: IncomingMessage,
  res: ServerResponse,
  allowed: ReadonlySet<string>,
): boolean {
  const origin = req.headers.origin;
  const ok = origin !== undefined && allowed.has(origin);
  if (ok) {
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Access-Control-Expose-Headers", PAGING_HEADERS.join(", "));
  }
  res.setHeader("Vary", "Origin");
  const preflight =
    req.method === "OPTIONS" && req.headers["access-control-request-method"] !== undefined;
  if (!preflight) return false;
  if (!ok) {
    sendError(res, 403, `Origin ${origin ?? "(none)"} is not allowed`);
    return true;
  }
  res.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
  res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
  res.setHeader("Access-Control-Max-Age", "600");
  if (req.headers["access-control-request-private-network"] === "true")
    res.setHeader("Access-Control-Allow-Private-Network", "true");
  sendNoContent(res);
  return true;
}

/** A whole-number query argument from 1 to `max`; `fallback` when absent. */
export function positiveInt(url: URL, key: string, fallback: number, max: number): number {
  const raw = url.searchParams.get(key);
  if (raw === null) return fallback;
  if (!/^[0-9]{1,15}$/.test(raw) || Number(raw) < 1 || Number(raw) > max)
    throw new HttpError(422, `${key} must be a whole number from 1 to ${max}`);
  return Number(raw);
}

/** The paging of a list as the answer headers the interface reads. */
export function pagingHeaders(page: number, items: number, total: number): Record<string, string> {
  return {
    "Current-Page": String(page),
    "Page-Items": String(items),
    "Total-Pages": String(Math.max(1, Math.ceil(total / items))),
    "Total-Count": String(total),
  };
}
