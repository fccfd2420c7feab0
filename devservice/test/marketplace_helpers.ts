// Callers of the marketplace tests: an author, a second user and a moderator on one service,
// and scripts published in one step.
import assert from "node:assert/strict";
import { caller, json, raw, type Running } from "./helpers.js";

export type Call = ReturnType<typeof caller>;

export const MODERATOR = "mod@example.test";

export async function tokenFor(
  base: string,
  email: string,
  name: string | null = null,
): Promise<string> {
  const res = await fetch(`${base}/__control/token`, {
    method: "POST",
    headers: json,
    body: JSON.stringify({ email, name }),
  });
  return ((await res.json()) as { token: string }).token;
}

export async function callerFor(
  svc: Running,
  email: string,
  name: string | null = null,
): Promise<Call> {
  return caller(svc.base, await tokenFor(svc.base, email, name));
}

export const listing = (title: string, more: Record<string, unknown> = {}) => ({
  title,
  card_description: `${title} in two sentences.`,
  description: `## ${title}\n\n- does things`,
  categories: [],
  tags: [],
  ...more,
});

/** A new script of `call` with `body`, published with `more` listing fields: the script and the answer. */
export async function publish(
  call: Call,
  title: string,
  body = "Console.Log(1);",
  more: Record<string, unknown> = {},
) {
  const script = await call("POST", "/scripts", { name: title, body });
  assert.equal(script.status, 201);
  const item = await call("POST", `/scripts/${script.body.id}/publish`, listing(title, more));
  assert.equal(item.status, 201, item.text);
  return {
    script: script.body as { id: string },
    item: item.body as { id: string; moderation: Record<string, boolean> } & Record<
      string,
      unknown
    >,
  };
}

/**
 * Uploads `data` as the form part `field` of an image route, as a browser's form encoder
 * writes it. Sent over node:http, which reports the answer of a refused large body reliably.
 */
export async function upload(
  base: string,
  token: string,
  path: string,
  data: Buffer,
  type: string,
  field = "file",
) {
  const boundary = "----qvform7f3a9c";
  const body = Buffer.concat([
    Buffer.from(
      `--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="image"\r\nContent-Type: ${type}\r\n\r\n`,
    ),
    data,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  const headers: Record<string, string> = {
    "Content-Type": `multipart/form-data; boundary=${boundary}`,
    "Content-Length": String(body.length),
  };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await raw(base, "POST", path, headers, body);
  return { status: res.status, body: res.text ? (JSON.parse(res.text) as any) : undefined };
}
