import { describe, expect, it } from "vitest";
import type { ChatMessage, ExchangeResult, ToolCall, ToolResultBlock } from "@/api/chats";
import type { AssistantTurn } from "../engine";
import {
  invalidArgumentsText,
  MAX_TURN_ROUNDS,
  TURN_TEXTS,
  TurnRunner,
  type TurnHooks,
} from "./turnRunner";

const toolsAnswer = (...calls: ToolCall[]): ExchangeResult => ({
  kind: "tool_use",
  assistant_message: {
    role: "assistant",
    content: calls.map((c) => ({ type: "tool_use", ...c })),
  },
  tool_calls: calls,
});
const textAnswer = (text: string): ExchangeResult => ({
  kind: "message",
  assistant_message: { role: "assistant", content: [{ type: "text", text }] },
  tool_calls: [],
});
const call = (id: string, name = "get_script_status", input: unknown = {}): ToolCall => ({
  id,
  name,
  input,
});

/** Promises the test lets go of by hand. */
function gate() {
  let open!: () => void;
  const promise = new Promise<void>((r) => (open = r));
  return { promise, open };
}

/** Hooks that answer from a script of results and keep what the runner did. */
function hooks(script: ((signal: AbortSignal) => Promise<ExchangeResult>)[]) {
  const log = {
    prepared: 0,
    exchanges: 0,
    ran: [] as string[],
    results: [] as ToolResultBlock[][],
    answers: [] as { answer: ChatMessage; final: boolean }[],
    more: [] as boolean[],
    bound: [] as ChatMessage[],
  };
  const turn: AssistantTurn = {
    versionMark: 1,
    editCount: 0,
    seenVersions: new Map(),
    signal: new AbortController().signal,
  };
  let runTool: (c: ToolCall, t: AssistantTurn) => Promise<string> = async (c) => `ran ${c.id}`;
  const h: TurnHooks = {
    prepare: async (signal) => {
      log.prepared++;
      return { sent: [{ role: "user", content: "go" }], turn: { ...turn, signal } };
    },
    exchange: async (_sent, signal) => {
      log.exchanges++;
      const next = script.shift();
      if (!next) throw new Error("no exchange scripted");
      return next(signal);
    },
    runTool: (c, t) => (log.ran.push(c.id), runTool(c, t)),
    onAnswer: (answer, final) => log.answers.push({ answer, final }),
    onToolResults: (m, more) => {
      log.results.push(m.content as ToolResultBlock[]);
      log.more.push(more);
    },
    onBound: (m) => log.bound.push(m),
  };
  return {
    h,
    log,
    setRunTool: (f: typeof runTool) => (runTool = f),
  };
}

describe("Stop", () => {
  it("lets the running tool finish, starts none after it, and clears busy at once", async () => {
    const runner = new TurnRunner();
    const { h, log, setRunTool } = hooks([
      async () => toolsAnswer(call("a"), call("b"), call("c")),
    ]);
    const first = gate();
    const entered = gate();
    setRunTool(async (c) => {
      if (c.id === "a") {
        entered.open();
        await first.promise;
      }
      return `ran ${c.id}`;
    });
    const turn = runner.run(h)!;
    await entered.promise;
    runner.stop();
    expect(runner.getState().busy).toBe(false);
    first.open();
    expect(await turn).toEqual({ kind: "stopped" });
    expect(log.ran).toEqual(["a"]);
    expect(log.results).toEqual([
      [
        { type: "tool_result", tool_use_id: "a", content: "ran a" },
        { type: "tool_result", tool_use_id: "b", content: TURN_TEXTS.notRunStopped },
        { type: "tool_result", tool_use_id: "c", content: TURN_TEXTS.notRunStopped },
      ],
    ]);
    expect(log.more).toEqual([false]);
    expect(log.exchanges).toBe(1);
  });

  it("a turn sent right after Stop starts when the stopped one has ended", async () => {
    const runner = new TurnRunner();
    const held = gate();
    const entered = gate();
    const one = hooks([async () => toolsAnswer(call("a"))]);
    one.setRunTool(async () => (entered.open(), await held.promise, "done"));
    const two = hooks([async () => textAnswer("hello")]);
    const first = runner.run(one.h)!;
    await entered.promise;
    runner.stop();
    const second = runner.run(two.h)!;
    expect(second).not.toBeNull();
    await Promise.resolve();
    expect(two.log.prepared).toBe(0);
    held.open();
    await first;
    expect((await second).kind).toBe("answered");
    expect(two.log.prepared).toBe(1);
    expect(runner.getState().busy).toBe(false);
  });

  it("a second turn is refused while one runs", async () => {
    const runner = new TurnRunner();
    const held = gate();
    const { h } = hooks([async () => (await held.promise, textAnswer("x"))]);
    const first = runner.run(h)!;
    expect(runner.run(hooks([]).h)).toBeNull();
    held.open();
    await first;
  });

  it("an exchange aborted by Stop ends the turn as stopped, not failed", async () => {
    const runner = new TurnRunner();
    const { h } = hooks([
      (signal) =>
        new Promise((_, reject) =>
          signal.addEventListener("abort", () => reject(new Error("The operation was aborted"))),
        ),
    ]);
    const turn = runner.run(h)!;
    await Promise.resolve();
    await Promise.resolve();
    runner.stop();
    expect(await turn).toEqual({ kind: "stopped" });
  });
});

describe("the turn's rounds", () => {
  it(`ends after ${MAX_TURN_ROUNDS} exchanges with a notice, the last calls answered, not run`, async () => {
    const runner = new TurnRunner();
    let n = 0;
    const { h, log } = hooks(
      Array.from({ length: 200 }, () => async () => toolsAnswer(call(`c${++n}`))),
    );
    const outcome = await runner.run(h)!;
    expect(outcome.kind).toBe("bounded");
    expect(log.exchanges).toBe(MAX_TURN_ROUNDS);
    expect(log.ran).toHaveLength(MAX_TURN_ROUNDS - 1);
    expect(log.results.at(-1)).toEqual([
      { type: "tool_result", tool_use_id: `c${MAX_TURN_ROUNDS}`, content: TURN_TEXTS.notRunBound },
    ]);
    expect(log.bound).toEqual([
      { role: "assistant", content: [{ type: "text", text: TURN_TEXTS.bound }] },
    ]);
    expect(runner.getState().busy).toBe(false);
  });

  it.each([
    [
      "broken JSON",
      { invalid_arguments: '{"old_text": "a",' },
      invalidArgumentsText('{"old_text": "a",'),
    ],
    ["an object that merely has that key", { invalid_arguments: "x", limit: 2 }, "ran c"],
  ])("a call with %s is answered %s", async (_name, input, expected) => {
    const runner = new TurnRunner();
    const { h, log } = hooks([
      async () => toolsAnswer(call("c", "apply_script_edit", input)),
      async () => textAnswer("ok"),
    ]);
    await runner.run(h);
    expect(log.results[0]![0]!.content).toBe(expected);
    expect(log.ran).toEqual(expected === "ran c" ? ["c"] : []);
  });

  it("tells the panel each answer: tools follow, then the final one", async () => {
    const runner = new TurnRunner();
    const { h, log } = hooks([async () => toolsAnswer(call("a")), async () => textAnswer("end")]);
    await runner.run(h);
    expect(log.answers.map((a) => a.final)).toEqual([false, true]);
    expect(log.more).toEqual([true]);
  });

  it("a failing exchange ends the turn as failed with its error", async () => {
    const runner = new TurnRunner();
    const { h } = hooks([async () => Promise.reject(new Error("cut off"))]);
    const outcome = await runner.run(h)!;
    expect(outcome.kind).toBe("failed");
    expect(outcome.kind === "failed" && (outcome.error as Error).message).toBe("cut off");
  });
});

describe("the run question", () => {
  it.each([
    ["Run", (r: TurnRunner) => r.answerRunQuestion(true), true],
    ["Don't run", (r: TurnRunner) => r.answerRunQuestion(false), false],
    ["Stop", (r: TurnRunner) => r.stop(), false],
  ])("%s answers it", async (_name, act, expected) => {
    const runner = new TurnRunner();
    const held = gate();
    const { h, setRunTool } = hooks([async () => toolsAnswer(call("r", "run_script"))]);
    let answer: boolean | null = null;
    const asked = gate();
    setRunTool(async (_c, turn) => {
      const p = runner.confirmRun(turn.signal);
      asked.open();
      answer = await p;
      await held.promise;
      return "x";
    });
    const turn = runner.run({ ...h, exchange: async (s, sig, cb) => h.exchange(s, sig, cb) });
    await asked.promise;
    expect(runner.getState().askingRun).toBe(true);
    act(runner);
    await Promise.resolve();
    await Promise.resolve();
    expect(answer).toBe(expected);
    expect(runner.getState().askingRun).toBe(false);
    held.open();
    runner.stop();
    await turn;
  });
});
