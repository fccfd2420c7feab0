// One assistant turn at a time: the exchanges with the model and the tools it asks for, one
// after another, until it answers without tools, the user stops, or the turn reaches its bound
// of rounds. The panel only draws what this holds (busy, thinking, status, a run waiting for
// the user's word) and is told of each answer and each set of results.
import type {
  ChatMessage,
  ContentBlock,
  ExchangeCallbacks,
  ExchangeResult,
  ToolCall,
  ToolResultBlock,
} from "@/api/chats";
import type { AssistantTurn } from "../engine";

/** Exchanges one turn may have: a model that keeps asking for tools is stopped here. */
export const MAX_TURN_ROUNDS = 25;
const SHOWN_ARGUMENT_CHARS = 200;

export const TURN_TEXTS = {
  bound: `Stopped after ${MAX_TURN_ROUNDS} rounds of tool calls in one turn. Send a message to let the assistant go on.`,
  notRunBound: `Not run: this turn reached its limit of ${MAX_TURN_ROUNDS} rounds.`,
  notRunStopped: "Not run: the user stopped this turn.",
} as const;

export const invalidArgumentsText = (text: string) =>
  `The arguments of this call were not valid JSON, so nothing was done. Send the call again with its arguments as one JSON object. What arrived: ${
    text.length > SHOWN_ARGUMENT_CHARS ? text.slice(0, SHOWN_ARGUMENT_CHARS) + "…" : text
  }`;

/** The service hands arguments that did not parse on as { invalid_arguments: text }. */
function brokenArguments(input: unknown): string | null {
  if (input === null || typeof input !== "object" || Array.isArray(input)) return null;
  const keys = Object.keys(input);
  const text = (input as Record<string, unknown>).invalid_arguments;
  return keys.length === 1 && typeof text === "string" ? text : null;
}

export interface TurnState {
  busy: boolean;
  thinking: string;
  status: string;
  /** The model asked to run the script and waits for the user's answer. */
  askingRun: boolean;
}

export interface TurnHooks {
  /** Runs after the turn before has ended: what is sent first, and the turn's marks. */
  prepare(signal: AbortSignal): Promise<{ sent: ChatMessage[]; turn: AssistantTurn }>;
  exchange(
    sent: ChatMessage[],
    signal: AbortSignal,
    callbacks: ExchangeCallbacks,
  ): Promise<ExchangeResult>;
  runTool(call: ToolCall, turn: AssistantTurn): Promise<string>;
  /** Each result as it comes, for the meters. */
  onResult?(result: ExchangeResult): void;
  /** The model's answer takes the placeholder's place; `final` when no tools follow. */
  onAnswer(answer: ChatMessage, final: boolean): void;
  /** The results of one round; `more` when another exchange follows. */
  onToolResults(results: ChatMessage, more: boolean): void;
  /** The turn ended at its bound: the notice for the chat. */
  onBound(notice: ChatMessage): void;
}

export type TurnOutcome =
  | { kind: "answered"; last: ExchangeResult }
  | { kind: "bounded"; last: ExchangeResult }
  | { kind: "stopped" }
  | { kind: "failed"; error: unknown };

const IDLE: TurnState = { busy: false, thinking: "", status: "", askingRun: false };

export class TurnRunner {
  private state: TurnState = IDLE;
  private readonly listeners = new Set<() => void>();
  private abort: AbortController | null = null;
  /** The turn under way, stopped or not: the next one starts when it has ended. */
  private running: Promise<unknown> = Promise.resolve();
  private answerRun: ((yes: boolean) => void) | null = null;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = (): TurnState => this.state;

  private set(change: Partial<TurnState>): void {
    this.state = { ...this.state, ...change };
    for (const l of this.listeners) l();
  }

  /** Starts a turn; refused (null) while one runs that the user has not stopped. */
  run(hooks: TurnHooks): Promise<TurnOutcome> | null {
    if (this.state.busy) return null;
    const previous = this.running;
    const abort = new AbortController();
    this.abort = abort;
    this.set({ busy: true, thinking: "", status: "", askingRun: false });
    const work = (async () => {
      await previous;
      return this.loop(hooks, abort);
    })();
    this.running = work;
    return work;
  }

  /** Resolves when the turn under way, if any, has ended. */
  settled(): Promise<void> {
    return this.running.then(() => undefined);
  }

  private async loop(hooks: TurnHooks, abort: AbortController): Promise<TurnOutcome> {
    const signal = abort.signal;
    const mine = () => this.abort === abort && !signal.aborted;
    let turn: AssistantTurn | null = null;
    try {
      if (signal.aborted) return { kind: "stopped" };
      const prepared = await hooks.prepare(signal);
      turn = prepared.turn;
      let sent = prepared.sent;
      for (let round = 1; ; round++) {
        if (signal.aborted) return { kind: "stopped" };
        const result = await hooks.exchange(sent, signal, {
          onThinking: (d) => mine() && this.set({ thinking: this.state.thinking + d }),
          onStatus: (s) => mine() && this.set({ status: s }),
        });
        if (mine()) this.set({ status: "" });
        hooks.onResult?.(result);
        const answer = result.assistant_message;
        if (result.kind === "message" || result.tool_calls.length === 0) {
          hooks.onAnswer(answer, true);
          return { kind: "answered", last: result };
        }
        hooks.onAnswer(answer, false);
        const bounded = round >= MAX_TURN_ROUNDS;
        const results: ToolResultBlock[] = [];
        for (const call of result.tool_calls) {
          let content: string;
          const broken = brokenArguments(call.input);
          // Every call gets its result, so the conversation stays paired for the model.
          if (bounded) content = TURN_TEXTS.notRunBound;
          else if (signal.aborted) content = TURN_TEXTS.notRunStopped;
          else if (broken !== null) content = invalidArgumentsText(broken);
          else content = await hooks.runTool(call, turn);
          results.push({ type: "tool_result", tool_use_id: call.id, content });
        }
        const resultsMessage: ChatMessage = { role: "user", content: results as ContentBlock[] };
        sent = [...sent, answer, resultsMessage];
        const more = !bounded && !signal.aborted;
        hooks.onToolResults(resultsMessage, more);
        if (bounded) {
          hooks.onBound({ role: "assistant", content: [{ type: "text", text: TURN_TEXTS.bound }] });
          return { kind: "bounded", last: result };
        }
        if (signal.aborted) return { kind: "stopped" };
      }
    } catch (error) {
      return signal.aborted ? { kind: "stopped" } : { kind: "failed", error };
    } finally {
      if (turn) turn.editCount = 0;
      if (this.abort === abort) {
        this.abort = null;
        this.answerRun?.(false);
        this.set(IDLE);
      }
    }
  }

  /**
   * Stop: the exchange is aborted and an open question is answered no; a tool already running
   * finishes, the ones after it do not start. The panel may send again at once; that turn
   * starts when this one has ended.
   */
  stop(): void {
    const abort = this.abort;
    if (!abort) return;
    this.abort = null;
    abort.abort();
    this.answerRun?.(false);
    this.set(IDLE);
  }

  /** Asks the user, in the chat, whether the model may run the script; no on Stop. */
  confirmRun(signal: AbortSignal): Promise<boolean> {
    if (signal.aborted) return Promise.resolve(false);
    return new Promise((resolve) => {
      const done = (yes: boolean) => {
        signal.removeEventListener("abort", onAbort);
        if (this.answerRun === done) {
          this.answerRun = null;
          if (this.state.askingRun) this.set({ askingRun: false });
        }
        resolve(yes && !signal.aborted);
      };
      const onAbort = () => done(false);
      signal.addEventListener("abort", onAbort, { once: true });
      this.answerRun = done;
      this.set({ askingRun: true });
    });
  }

  /** The user's answer to the run question. */
  answerRunQuestion(yes: boolean): void {
    this.answerRun?.(yes);
  }

  /** The panel goes away: the turn is stopped. */
  dispose(): void {
    this.stop();
    this.listeners.clear();
  }
}
