import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { testEnv } from "./engine/testing/env";
import { PANEL_TOOL_TEXTS, runTool, type PanelToolEnv } from "./panelTools";

let fake: FakeBridge;
const started: unknown[] = [];
beforeEach(() => {
  fake = useFakeBridge();
  started.length = 0;
  fake.handle("stop_script", () => null);
  fake.handle("run_script", (args) => (started.push(args), null));
  fake.handle("get_script_logs", () =>
    Array.from({ length: 300 }, (_, i) => ({
      log_type: i === 5 ? "Error" : "Info",
      timestamp: `t${i}`,
      message: `line ${i}`,
    })),
  );
});

function env(
  options: {
    autoApply?: boolean;
    state?: Record<string, unknown> | null;
    confirm?: boolean;
  } = {},
) {
  const t = testEnv("Console.Log(1)\n", { autoApply: options.autoApply ?? true });
  const asked: number[] = [];
  const panel: PanelToolEnv = {
    ...t.env,
    persistedState: () => options.state ?? null,
    confirmRun: async () => (asked.push(1), options.confirm ?? true),
  };
  return { ...t, panel, asked };
}

describe("run_script", () => {
  it("is refused while an edit waits for review", async () => {
    const t = env({ autoApply: false });
    t.panel.pending!.record("Console.Log(1)\n", 1, [
      { startLine: 1, startColumn: 13, endLine: 1, endColumn: 14, newText: "2", intent: "x" },
    ]);
    const text = await runTool("run_script", {}, { ...t.panel, autoApply: () => true }, t.turn);
    expect(text).toBe(PANEL_TOOL_TEXTS.refusedPending);
    expect(started).toEqual([]);
  });

  it.each([true, false])(
    "asks the user first, whatever auto-apply is (%s), and a no starts nothing",
    async (autoApply) => {
      const t = env({ autoApply, confirm: false });
      expect(await runTool("run_script", {}, t.panel, t.turn)).toBe(PANEL_TOOL_TEXTS.runDeclined);
      expect(t.asked).toHaveLength(1);
      expect(started).toEqual([]);
      expect(fake.calls.map((c) => c.command)).not.toContain("stop_script");
    },
  );

  it("restarts from the buffer after a yes, noting this turn's edits", async () => {
    const t = env({ state: { volume: 3 } });
    t.turn.editCount = 1;
    const text = await runTool("run_script", {}, t.panel, t.turn);
    expect(t.asked).toHaveLength(1);
    expect(text).toBe(PANEL_TOOL_TEXTS.restarted + PANEL_TOOL_TEXTS.editedNote);
    expect(started).toEqual([
      { scriptId: "s1", scriptBody: "Console.Log(1)\n", scriptState: { volume: 3 } },
    ]);
  });
});

describe("the reading tools", () => {
  it.each([
    [{ limit: 500 }, 200, "line 100"],
    [{ limit: 2, mode: "head" }, 2, "line 0"],
    [{}, 50, "line 250"],
    [{ limit: "7" }, 50, "line 250"],
    [{ contains: "  LINE 29" }, 11, "line 29"],
  ])("get_console_logs %j gives %i lines from %s", async (input, count, first) => {
    const t = env();
    const lines = (await runTool("get_console_logs", input, t.panel, t.turn)).split("\n");
    expect(lines).toHaveLength(count);
    expect(lines[0]).toContain(first);
  });

  it("get_console_logs with no match names the filter as sent", async () => {
    const t = env();
    expect(await runTool("get_console_logs", { contains: "Nope" }, t.panel, t.turn)).toBe(
      'No log lines matched "Nope".',
    );
  });

  it("get_runtime_state cuts 20,000 characters to 16,000 and says so", async () => {
    const t = env({ state: { big: "z".repeat(20_000) } });
    const text = await runTool("get_runtime_state", {}, t.panel, t.turn);
    expect(text).toHaveLength(16_000 + "\n... [truncated]".length);
    expect(text.endsWith("\n... [truncated]")).toBe(true);
    expect(await runTool("get_runtime_state", {}, env({ state: {} }).panel, t.turn)).toBe(
      PANEL_TOOL_TEXTS.emptyState,
    );
  });

  it("an unknown tool is answered by name", async () => {
    const t = env();
    expect(await runTool("format_disk", {}, t.panel, t.turn)).toBe("Unknown tool: format_disk");
  });
});
