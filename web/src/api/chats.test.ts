import { describe, expect, it } from "vitest";
import { ApiError } from "./client";
import {
  exchangeFailure,
  RateLimitError,
  readContent,
  readExchangeStream,
  STREAM_ENDED_TEXT,
} from "./chats";

const enc = new TextEncoder();
const done = {
  kind: "message",
  assistant_message: { role: "assistant", content: [{ type: "text", text: "Größe: 🙂 ok" }] },
  tool_calls: [],
};
const STREAM =
  `event: status\ndata: {"message":"Reading…"}\n\n` +
  `event: thinking\ndata: {"delta":"Überlege 🙂"}\n\n` +
  `: a comment block\n\n` +
  `event: thinking\ndata: not json\n\n` +
  `event: done\ndata: ${JSON.stringify(done)}\n\n`;

/** A body delivering `bytes` cut at the given byte offsets. */
function body(bytes: Uint8Array, cuts: number[]): ReadableStream<Uint8Array> {
  const points = [0, ...cuts, bytes.length];
  let i = 0;
  return new ReadableStream({
    pull(controller) {
      if (i + 1 >= points.length) return controller.close();
      controller.enqueue(bytes.slice(points[i], points[i + 1]));
      i++;
    },
  });
}

async function read(text: string, cuts: number[]) {
  const seen = { thinking: "", status: [] as string[] };
  const result = await readExchangeStream(body(enc.encode(text), cuts), {
    onThinking: (d) => (seen.thinking += d),
    onStatus: (m) => seen.status.push(m),
  });
  return { result, seen };
}

describe("the exchange's event stream", () => {
  const bytes = enc.encode(STREAM);
  const emoji = bytes.findIndex((_, i) => i > 60 && bytes[i] === 0xf0);
  const jsonMiddle = STREAM.indexOf('"kind"') + 3;
  it.each([
    ["one chunk", []],
    ["inside the JSON of done", [jsonMiddle]],
    ["inside a four-byte character", [emoji + 1, emoji + 2]],
    ["between the two line feeds", [STREAM.indexOf("\n\n") + 1]],
    ["every byte", Array.from({ length: bytes.length - 1 }, (_, i) => i + 1)],
  ])("split %s gives the same result", async (_name, cuts) => {
    const { result, seen } = await read(STREAM, cuts);
    expect(result).toEqual(done);
    expect(seen).toEqual({ thinking: "Überlege 🙂", status: ["Reading…"] });
  });

  it("ends without done: the stream-ended failure", async () => {
    await expect(read(`event: thinking\ndata: {"delta":"x"}\n\n`, [])).rejects.toThrow(
      STREAM_ENDED_TEXT,
    );
  });

  it("an error event fails with its status and detail", async () => {
    const failure = await read(
      `event: error\ndata: {"status":502,"detail":"The model is out of memory"}\n\n`,
      [],
    ).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 502, message: "The model is out of memory" });
  });

  it("takes CRLF framing and a final event without its blank line", async () => {
    const { result } = await read(`event: done\r\ndata: ${JSON.stringify(done)}`, []);
    expect(result).toEqual(done);
  });
});

describe("a refused exchange", () => {
  const usage = { used: 10, limit: 10, remaining: 0, reset_at: 1 };
  it.each([
    [
      "429 with usage",
      429,
      { errors: [{ detail: "Budget used up" }], usage },
      RateLimitError,
      "Budget used up",
    ],
    ["429 with usage, no detail", 429, { usage }, RateLimitError, "Rate limit exceeded"],
    ["429 without usage", 429, { errors: [{ detail: "slow down" }] }, ApiError, "slow down"],
    [
      "503 with its how-to",
      503,
      { errors: [{ detail: "Set QV_ASSISTANT_URL" }] },
      ApiError,
      "Set QV_ASSISTANT_URL",
    ],
    ["500 without a body", 500, null, ApiError, "Script assistant failed (500)"],
  ])("%s", async (_name, status, json, type, message) => {
    const e = await exchangeFailure(
      new Response(json === null ? "" : JSON.stringify(json), { status }),
    );
    expect(e).toBeInstanceOf(type);
    expect(e.message).toBe(message);
    if (e instanceof RateLimitError) expect(e.usage).toEqual(usage);
  });
});

describe("a stored message's content", () => {
  it.each([
    ["[1, 2]", "[1, 2]"],
    ['"quoted"', '"quoted"'],
    ["42", "42"],
    ["plain words", "plain words"],
  ])("the text %s stays the text", (text, expected) => {
    expect(readContent(text)).toBe(expected);
  });

  it("a list of blocks stays the list; anything else is empty", () => {
    const blocks = [{ type: "text", text: "hi" }];
    expect(readContent(blocks)).toEqual(blocks);
    expect(readContent(null)).toBe("");
  });
});
