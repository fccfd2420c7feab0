// What the edits harness page offers its browser tests and the benchmark.
import type { ToolInput } from "../engine/tools";

export interface EditsHarnessApi {
  /** Starts a turn at the buffer as it is now, as sending a message does. */
  startTurn(): void;
  /** Stops the running turn. */
  stop(): void;
  run(tool: string, input: ToolInput): Promise<string>;
  setAutoApply(on: boolean): void;
  initParser(): Promise<boolean>;
}

declare global {
  interface Window {
    __qvEdits?: EditsHarnessApi;
  }
}
