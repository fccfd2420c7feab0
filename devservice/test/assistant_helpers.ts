// A service whose assistant talks to a stand-in model, with a virtual clock and a signed-in caller.
import type { AssistantConfig } from "../src/assistant_model.js";
import { caller, json, signIn, startService, type Running } from "./helpers.js";
import { startStandinModel, type StandinModel } from "./model_standin.js";

export interface AssistantRig {
  svc: Running;
  model: StandinModel;
  token: string;
  call: ReturnType<typeof caller>;
  clock: { now: number };
  stop(): Promise<void>;
}

export async function startRig(config: Partial<AssistantConfig> = {}): Promise<AssistantRig> {
  const model = await startStandinModel();
  const clock = { now: Date.UTC(2026, 0, 1, 12) };
  const svc = await startService(true, {
    now: () => clock.now,
    assistant: { url: model.url, model: "standin-7b", key: "sk-test-secret", ...config },
  });
  const token = await signIn(svc.base, "one@example.test");
  return {
    svc,
    model,
    token,
    call: caller(svc.base, token),
    clock,
    async stop() {
      await svc.stop();
      await model.stop();
    },
  };
}

export interface ServerEvent {
  event: string;
  data: any;
}

/** The answer of /ai/script-chat: its status and, for a stream, its events in order. */
export async function exchange(
  base: string,
  token: string,
  body: unknown,
): Promise<{ status: number; type: string; events: ServerEvent[]; text: string }> {
  const res = await fetch(`${base}/ai/script-chat`, {
    method: "POST",
    headers: { ...json, Authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  const type = res.headers.get("content-type") ?? "";
  const events: ServerEvent[] = [];
  if (type.startsWith("text/event-stream"))
    for (const block of text.split("\n\n")) {
      if (block.trim() === "") continue;
      const lines = block.split("\n");
      const event = lines.find((l) => l.startsWith("event: "))?.slice(7) ?? "message";
      const data = lines.filter((l) => l.startsWith("data: "));
      if (data.length !== 1)
        throw new Error(`an event block with ${data.length} data lines: ${JSON.stringify(block)}`);
      events.push({ event, data: JSON.parse(data[0]!.slice(6)) });
    }
  return { status: res.status, type, events, text };
}

/** An exchange request as the panel sends it. */
export const request = (messages: unknown[], more: Record<string, unknown> = {}) => ({
  messages,
  script_meta: { script_id: "00000000-0000-4000-8000-000000000001", script_name: "Clicker" },
  api_type_definitions: "declare namespace Console { function Log(v: unknown): void; }",
  current_body: "Console.Log(1)\n",
  document_version: 3,
  ...more,
});
