import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge, type ScriptLogEntry } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { ScriptOutput } from "./ScriptOutput";
import { buildAssistantSnippetFromSingleLog, formatLogLinesPlain } from "./logFormat";

const entry = (log_type: string, message: string): ScriptLogEntry =>
  ({ log_type, timestamp: "14:03:07.250", message }) as ScriptLogEntry;

let fake: FakeBridge;
beforeEach(() => {
  fake = useFakeBridge();
});

/** An answer of get_script_logs that the test releases when it chooses. */
function heldAnswers() {
  const pending = new Map<string, (logs: ScriptLogEntry[]) => void>();
  fake.handle(
    "get_script_logs",
    ({ scriptId }) => new Promise<ScriptLogEntry[]>((resolve) => pending.set(scriptId, resolve)),
  );
  return pending;
}

describe("ScriptOutput", () => {
  it("ignores the answer for a script it no longer shows", async () => {
    const answers = heldAnswers();
    const view = render(<ScriptOutput scriptId="a" />);
    view.rerender(<ScriptOutput scriptId="b" />);
    await act(async () => answers.get("b")!([entry("Info", "from b")]));
    await act(async () => answers.get("a")!([entry("Info", "late from a")]));
    expect(screen.getAllByTestId("script-output-line").map((l) => l.textContent)).toEqual([
      "14:03:07.250 from b",
    ]);
    // The listener of the old id is gone: one subscription remains.
    expect(fake.listenerCount("script-log")).toBe(1);
  });

  // The answer and the events overlap by an unknown amount; every line shows once, in order.
  const at = (ms: number, message: string): ScriptLogEntry =>
    ({ log_type: "Info", timestamp: `14:03:07.${ms}`, message }) as ScriptLogEntry;
  const [one, two, three] = [at(100, "one"), at(200, "two"), at(300, "three")];
  type Step = ["event", ScriptLogEntry] | ["answer", ScriptLogEntry[]] | ["clear"];
  it.each<[string, Step[], string[]]>([
    [
      "an event before the answer that does not hold it",
      [
        ["event", two],
        ["answer", [one]],
      ],
      ["one", "two"],
    ],
    [
      "an event before the answer that holds it",
      [
        ["event", two],
        ["answer", [one, two]],
      ],
      ["one", "two"],
    ],
    [
      "events after the answer that repeat its last lines",
      [
        ["answer", [one, two]],
        ["event", two],
        ["event", three],
      ],
      ["one", "two", "three"],
    ],
    [
      "events on both sides of the answer",
      [
        ["event", one],
        ["answer", [one, two]],
        ["event", two],
        ["event", three],
      ],
      ["one", "two", "three"],
    ],
    [
      "a new line equal in text to an old one but logged later",
      [
        ["answer", [one]],
        ["event", at(400, "one")],
      ],
      ["one", "one"],
    ],
    [
      "a clear before the answer: the late answer brings nothing back",
      [["event", one], ["clear"], ["answer", [one]], ["event", two]],
      ["two"],
    ],
  ])("keeps every line once: %s", async (_name, steps, shown) => {
    const answers = heldAnswers();
    render(<ScriptOutput scriptId="a" />);
    for (const step of steps) {
      await act(async () => {
        if (step[0] === "event") fake.emit("script-log", ["a", step[1]]);
        else if (step[0] === "answer") answers.get("a")!(step[1]);
        else screen.getByRole("button", { name: "Clear" }).click();
      });
    }
    expect(
      screen.queryAllByTestId("script-output-line").map((l) => l.textContent?.split(" ").pop()),
    ).toEqual(shown);
  });

  it("leaves the list as it is when the logs cannot be read", async () => {
    fake.handle("get_script_logs", () => Promise.reject(new Error("no core")));
    render(<ScriptOutput scriptId="a" onAppendToAssistant={() => {}} />);
    await act(async () => fake.emit("script-log", ["a", entry("Info", "live")]));
    expect(screen.getByText("1 entry")).toBeInTheDocument();
  });

  it("an empty log counts 0 entries and cannot be handed over", () => {
    fake.handle("get_script_logs", () => []);
    render(<ScriptOutput scriptId="a" onAppendToAssistant={() => {}} />);
    expect(screen.getByText("0 entries")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add to assistant" })).toBeDisabled();
  });
});

describe("plain log lines", () => {
  it.each([
    [[entry("Info", "hi")], "14:03:07.250 hi"],
    [
      [entry("Warning", "w"), entry("Error", "e")],
      "14:03:07.250 [WARNING] w\n14:03:07.250 [ERROR] e",
    ],
    [[entry("Debug", "d")], "14:03:07.250 [DEBUG] d"],
    [[], ""],
  ])("%j formats as %j", (entries, text) => {
    expect(formatLogLinesPlain(entries)).toBe(text);
  });

  it.each([
    ["Farm", 'I need help debugging this script "Farm".'],
    ["   ", "I need help debugging this script."],
  ])("names the script %j in the request", (name, first) => {
    expect(buildAssistantSnippetFromSingleLog(entry("Info", "x"), name).split("\n")[0]).toBe(first);
  });
});
