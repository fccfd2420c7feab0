import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { useRunError } from "./useRunError";

let fake: FakeBridge;
beforeEach(() => {
  fake = useFakeBridge();
});

type Step = ["error", string, string] | ["running", string[]] | ["clear"];
const ERR = "Uncaught Error: x (line 2, column 1)";

describe("useRunError", () => {
  const cases: [string, Step[], string | null][] = [
    ["takes this script's error", [["error", "a", ERR]], ERR],
    ["ignores another script's error", [["error", "b", ERR]], null],
    [
      "keeps the newest error",
      [
        ["error", "a", "first (line 1)"],
        ["error", "a", ERR],
      ],
      ERR,
    ],
    ["forgets it when saved", [["error", "a", ERR], ["clear"]], null],
    [
      "forgets it when started again",
      [
        ["running", ["a"]],
        ["error", "a", ERR],
        ["running", []],
        ["running", ["a"]],
      ],
      null,
    ],
    [
      "forgets it on a restart's stop and start",
      [
        ["error", "a", ERR],
        ["running", []],
        ["running", ["a"]],
      ],
      null,
    ],
    [
      "keeps it while it runs on and another script starts",
      [
        ["running", ["a"]],
        ["error", "a", ERR],
        ["running", ["a", "b"]],
      ],
      ERR,
    ],
    // No report of it stopped came before: the list says nothing of a new start.
    [
      "keeps it at the first report of it running",
      [
        ["error", "a", ERR],
        ["running", ["a"]],
      ],
      ERR,
    ],
    [
      "keeps it when it stops",
      [
        ["running", ["a"]],
        ["error", "a", ERR],
        ["running", []],
      ],
      ERR,
    ],
    [
      "an error after the start stays",
      [
        ["running", []],
        ["running", ["a"]],
        ["error", "a", ERR],
      ],
      ERR,
    ],
  ];
  it.each(cases)("%s", async (_name, steps, expected) => {
    const view = renderHook(() => useRunError("a"));
    // Listening starts once the bridge answers.
    await act(async () => {});
    for (const step of steps) {
      await act(async () => {
        if (step[0] === "error") fake.emit("script-error", [step[1], step[2]]);
        else if (step[0] === "running") fake.emit("running-scripts-changed", step[1]);
        else view.result.current.clear();
      });
    }
    expect(view.result.current.error).toBe(expected);
  });

  it("shows another script's view nothing of the first one's error", async () => {
    const view = renderHook(({ id }) => useRunError(id), { initialProps: { id: "a" } });
    await act(async () => {});
    await act(async () => fake.emit("script-error", ["a", ERR]));
    view.rerender({ id: "b" });
    expect(view.result.current.error).toBeNull();
  });
});
