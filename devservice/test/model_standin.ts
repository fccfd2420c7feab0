// A stand-in for the assistant's model: a real HTTP server on a port of its own speaking the
// chat-completions protocol (streamed and plain), answering from a script of replies that
// each test gives, and keeping every request it got.
//   node dist/test/model_standin.js --serve [--port 0]   prints "model stand-in: listening on URL"
// A running stand-in takes its replies by POST /__script (a JSON list of replies, queued) and
// tells the requests it got at GET /__requests.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { pathToFileURL } from "node:url";

export interface Reply {
  /** Plain text of the answer, streamed a few characters a chunk. */
  text?: string;
  /** Reasoning streamed before the answer as reasoning_content. */
  reasoning?: string;
  /** Tool calls; their arguments are streamed in two pieces. No id: the model gave none. */
  toolCalls?: { id?: string; name: string; arguments: unknown }[];
  usage?: { prompt_tokens: number; completion_tokens: number; total_tokens?: number };
  /** An error answer instead of a completion. */
  status?: number;
  errorMessage?: string;
  /** Ends the stream after this many chunks, without [DONE] (a dropped connection). */
  dropAfter?: number;
  /** Ends the stream cleanly but without [DONE] or a finish reason (a cut answer). */
  cut?: boolean;
  /** Sends this many chunks, then nothing more while the connection stays open. */
  stallAfter?: number;
  /** Streams thought without end, one piece every `everyMs` (0: as fast as it is read). */
  endless?: { piece: string; everyMs: number };
  /** Characters of text a chunk (5 when not given). */
  chunkChars?: number;
  /** Holds the answer until `release(gate)` is called. */
  gate?: string;
}

export interface StandinModel {
  url: string;
  /** Bodies of the completion requests got, in order. */
  requests: Record<string, any>[];
  /** Headers of those requests. */
  headers: IncomingMessage["headers"][];
  script(...replies: Reply[]): void;
  /** Resolves when the next request arrives (before it is answered). */
  nextRequest(): Promise<Record<string, any>>;
  /** Lets the answers held at this gate go. */
  release(gate: string): void;
  /** Resolves when the connection of the n-th completion request (0-based) has closed. */
  closed(n: number): Promise<void>;
  stop(): Promise<void>;
}

function pieces(text: string, size: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

function streamChunks(reply: Reply): unknown[] {
  const chunk = (delta: unknown) => ({
    id: "cmpl-standin",
    object: "chat.completion.chunk",
    choices: [{ index: 0, delta }],
  });
  const out: unknown[] = [chunk({ role: "assistant", content: "" })];
  for (const p of pieces(reply.reasoning ?? "", 7)) out.push(chunk({ reasoning_content: p }));
  for (const p of pieces(reply.text ?? "", reply.chunkChars ?? 5)) out.push(chunk({ content: p }));
  (reply.toolCalls ?? []).forEach((t, index) => {
    const args = typeof t.arguments === "string" ? t.arguments : JSON.stringify(t.arguments);
    const half = Math.floor(args.length / 2);
    out.push(
      chunk({
        tool_calls: [
          {
            index,
            ...(t.id ? { id: t.id } : {}),
            type: "function",
            function: { name: t.name, arguments: args.slice(0, half) },
          },
        ],
      }),
    );
    out.push(chunk({ tool_calls: [{ index, function: { arguments: args.slice(half) } }] }));
  });
  out.push({
    ...(chunk({}) as object),
    choices: [
      { index: 0, delta: {}, finish_reason: reply.toolCalls?.length ? "tool_calls" : "stop" },
    ],
  });
  if (reply.usage)
    out.push({
      id: "cmpl-standin",
      object: "chat.completion.chunk",
      choices: [],
      usage: reply.usage,
    });
  return out;
}

function readAll(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    let text = "";
    req.setEncoding("utf8");
    req.on("data", (c: string) => (text += c));
    req.on("end", () => resolve(text));
    req.on("error", reject);
  });
}

export async function startStandinModel(port = 0): Promise<StandinModel> {
  const queue: Reply[] = [];
  const waiters: ((body: Record<string, any>) => void)[] = [];
  const gates = new Map<string, (() => void)[]>();
  const opened = new Set<string>();
  const closings: Promise<void>[] = [];
  const model: Omit<StandinModel, "url"> & { url: string } = {
    url: "",
    requests: [],
    headers: [],
    script: (...replies) => queue.push(...replies),
    nextRequest: () => new Promise((resolve) => waiters.push(resolve)),
    release: (gate) => {
      opened.add(gate);
      gates
        .get(gate)
        ?.splice(0)
        .forEach((go) => go());
    },
    closed: (n) => closings[n] ?? Promise.reject(new Error(`no request ${n}`)),
    stop: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
  const answer = async (req: IncomingMessage, res: ServerResponse) => {
    const text = await readAll(req);
    if (req.method === "POST" && req.url === "/__script") {
      queue.push(...(JSON.parse(text) as Reply[]));
      res.writeHead(204).end();
      return;
    }
    if (req.method === "GET" && req.url === "/__requests") {
      res
        .writeHead(200, { "Content-Type": "application/json" })
        .end(JSON.stringify(model.requests));
      return;
    }
    if (req.method !== "POST" || req.url !== "/v1/chat/completions") {
      res
        .writeHead(404, { "Content-Type": "application/json" })
        .end(JSON.stringify({ error: { message: "not found" } }));
      return;
    }
    const body = JSON.parse(text) as Record<string, any>;
    closings.push(new Promise((resolve) => res.on("close", () => resolve())));
    model.requests.push(body);
    model.headers.push(req.headers);
    waiters.splice(0).forEach((w) => w(body));
    const reply = queue.shift() ?? {
      status: 500,
      errorMessage: "the stand-in model has no reply scripted",
    };
    if (reply.gate && !opened.has(reply.gate)) {
      const gate = reply.gate;
      await new Promise<void>((go) => gates.set(gate, [...(gates.get(gate) ?? []), go]));
    }
    if (reply.status) {
      res
        .writeHead(reply.status, { "Content-Type": "application/json" })
        .end(JSON.stringify({ error: { message: reply.errorMessage ?? "failed" } }));
      return;
    }
    if (!body.stream) {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(
        JSON.stringify({
          choices: [
            {
              index: 0,
              message: { role: "assistant", content: reply.text ?? "" },
              finish_reason: "stop",
            },
          ],
          usage: reply.usage,
        }),
      );
      return;
    }
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    if (reply.endless) {
      const { piece, everyMs } = reply.endless;
      const line = `data: ${JSON.stringify({ id: "cmpl-standin", object: "chat.completion.chunk", choices: [{ index: 0, delta: { reasoning_content: piece } }] })}\n\n`;
      const more = () => {
        if (res.destroyed || res.writableEnded) return;
        // Waits for the reader when it is slower than the stream, as a real server does.
        if (!res.write(line)) res.once("drain", more);
        else if (everyMs > 0) setTimeout(more, everyMs);
        else setImmediate(more);
      };
      more();
      return;
    }
    const chunks = streamChunks(reply);
    if (reply.cut) {
      const kept = chunks.filter(
        (c) => !(c as { choices?: { finish_reason?: string }[] }).choices?.[0]?.finish_reason,
      );
      res.end(kept.map((c) => `data: ${JSON.stringify(c)}\n\n`).join(""));
      return;
    }
    if (reply.stallAfter !== undefined) {
      res.write(
        chunks
          .slice(0, reply.stallAfter)
          .map((c) => `data: ${JSON.stringify(c)}\n\n`)
          .join(""),
      );
      return;
    }
    const count = reply.dropAfter ?? chunks.length;
    const sent = chunks
      .slice(0, count)
      .map((c) => `data: ${JSON.stringify(c)}\n\n`)
      .join("");
    if (reply.dropAfter !== undefined) {
      // What was written reaches the caller before the connection goes.
      res.write(sent, () => res.socket?.destroy());
      return;
    }
    res.write(sent);
    res.end("data: [DONE]\n\n");
  };
  const server: Server = createServer((req, res) => {
    answer(req, res).catch((e) => {
      res.writeHead(500).end(String(e));
    });
  });
  await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));
  model.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  return model;
}

// Run as a program (for the end-to-end tests of the interface) only when asked: a test runner
// that loads every file of this folder must not start a server that never ends.
if (
  import.meta.url === pathToFileURL(process.argv[1] ?? "").href &&
  process.argv.includes("--serve")
) {
  const at = process.argv.indexOf("--port");
  const model = await startStandinModel(at > 0 ? Number(process.argv[at + 1]) : 0);
  console.log(`model stand-in: listening on ${model.url}`);
  const stop = () => void model.stop().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
