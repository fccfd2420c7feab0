import { describe, expect, it } from "vitest";
import {
  BUSY_LOOP_MESSAGE,
  LOW_POLL_MESSAGE,
  checkScriptPolicy,
  formatPolicyWarningsForToolResult,
} from "./policy";

const text = (script: string) => formatPolicyWarningsForToolResult(checkScriptPolicy(script));

describe("policy checks", () => {
  it.each([
    ["while-true awaiting", "while (true) { await Time.Sleep(10); }", null],
    ["for(;;) calling Time.Sleep", "for ( ; ; ) { Time . Sleep(5); }", null],
    ["yield in the body", "while(true){ yield 1; }", null],
    ["an ordinary call only", "while (true) { tick(); }", BUSY_LOOP_MESSAGE],
    ["System.Sleep does not count", "while (true) { System.Sleep(10); }", BUSY_LOOP_MESSAGE],
    ["await outside the nested body still inside", "while (true) { if (x) { await go(); } }", null],
    ["awaitable word must be whole", "while (true) { awaitNothing(); }", BUSY_LOOP_MESSAGE],
    ["do-while true", "do { tick(); } while (true);", null],
    ["unbalanced braces are skipped", "while (true) { tick();", null],
    [
      "the await after the loop does not help",
      "while (true) { tick(); }\nawait x;",
      BUSY_LOOP_MESSAGE,
    ],
    ["delay 49", "Time.SetInterval(tick, 49);", LOW_POLL_MESSAGE],
    ["delay 50", "Time.SetInterval(tick, 50);", null],
    ["delay 100.5", "Time.SetTimeout(run, 100.5);", null],
    ["delay 49.9", "Time.SetTimeout(run, 49.9);", LOW_POLL_MESSAGE],
    ["delay as a variable", "Time.SetInterval(run, delay);", null],
    [
      "both, busy loop first",
      "Time.SetInterval(run, 10);\nfor (;;) { run(); }",
      `${BUSY_LOOP_MESSAGE}\n${LOW_POLL_MESSAGE}`,
    ],
  ])("%s", (_name, script, expected) => {
    expect(text(script)).toBe(expected);
  });

  it("a sleeping loop next to a busy one is still reported", () => {
    expect(text("while (true) { await Time.Sleep(1); }\nwhile (true) { spin(); }")).toBe(
      BUSY_LOOP_MESSAGE,
    );
  });
});
