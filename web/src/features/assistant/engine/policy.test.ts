import { beforeAll, describe, expect, it } from "vitest";
import { initParserForTests } from "./testing/parser";
import {
  BUSY_LOOP_MESSAGE,
  LOW_POLL_MESSAGE,
  checkScriptPolicy,
  formatPolicyWarningsForToolResult,
} from "./policy";

const text = (script: string) => formatPolicyWarningsForToolResult(checkScriptPolicy(script));

beforeAll(() => initParserForTests());

describe("policy checks", () => {
  it.each([
    ["while-true awaiting", "while (true) { await Time.Sleep(10); }", null],
    ["for(;;) calling Time.Sleep", "for ( ; ; ) { Time . Sleep(5); }", null],
    ["yield in the body", "while(true){ yield 1; }", null],
    ["an ordinary call only", "while (true) { tick(); }", BUSY_LOOP_MESSAGE],
    [
      "the script API's System.Sleep is a wait",
      "while (true) { System.Sleep(100); poll(); }",
      null,
    ],
    ["a wait through an alias", "const { Sleep } = System;\nwhile (true) { Sleep(100); }", null],
    ["while (1) with an empty body", "while (1) {}", BUSY_LOOP_MESSAGE],
    ["for (;;) without braces", "for (;;) x();", BUSY_LOOP_MESSAGE],
    ["do-while true", "do {} while (true)", BUSY_LOOP_MESSAGE],
    ["an await in a comment", "while (true) { tick(); // await\n}", BUSY_LOOP_MESSAGE],
    ["a sleep in a string", 'while (true) { log("System.Sleep(1)"); }', BUSY_LOOP_MESSAGE],
    [
      "an await in a nested callback",
      "while (true) { a.map(async () => await b()); }",
      BUSY_LOOP_MESSAGE,
    ],
    ["a loop with a real condition", "while (running) { tick(); }", null],
    ["await outside the nested body still inside", "while (true) { if (x) { await go(); } }", null],
    ["awaitable word must be whole", "while (true) { awaitNothing(); }", BUSY_LOOP_MESSAGE],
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
    ["an arrow callback", "Time.SetInterval(() => Mouse.Click(), 10);", LOW_POLL_MESSAGE],
    ["a function callback", "Time.SetInterval(function () { go(); }, 10);", LOW_POLL_MESSAGE],
    [
      "a timer through an alias",
      "const every = Time.SetInterval;\nevery(tick, 10);",
      LOW_POLL_MESSAGE,
    ],
    ["a timer in a string", 'log("Time.SetInterval(tick, 1)");', null],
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
