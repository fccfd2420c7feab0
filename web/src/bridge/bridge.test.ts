import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeBackend, ShellListener } from "./backend";

afterEach(() => {
  delete window.quorvanel;
  delete window.__quorvanelFake;
});

async function freshBridge() {
  vi.resetModules();
  return import("./index");
}

describe("bridge", () => {
  it("uses the shell's injected object when there is one, and no fake", async () => {
    const listeners: ShellListener[] = [];
    const shell: BridgeBackend = {
      invoke: vi.fn(async () => "3.3.13"),
      listen: vi.fn((_e: string, fn: ShellListener) => {
        listeners.push(fn);
        return () => listeners.splice(listeners.indexOf(fn), 1);
      }),
      unlisten: vi.fn(),
    };
    window.quorvanel = shell;
    const bridge = await freshBridge();

    expect(await bridge.invoke("plugin:app|version", {})).toBe("3.3.13");
    expect(await bridge.invoke("main_window_minimize")).toBe("3.3.13");
    expect(shell.invoke).toHaveBeenNthCalledWith(1, "plugin:app|version", {});
    expect(shell.invoke).toHaveBeenNthCalledWith(2, "main_window_minimize", {});

    const seen: unknown[] = [];
    const pending = bridge.listen("macro-state-changed", (e) => seen.push(e.payload));
    listeners[0]!({ event: "macro-state-changed", payload: { id: "m", running: true } });
    bridge.release(pending);
    await pending;
    await Promise.resolve();
    expect(listeners).toHaveLength(0);
    expect(seen).toEqual([{ id: "m", running: true }]);
    expect(window.__quorvanelFake).toBeUndefined();
  });

  it("falls back to the fake in a plain browser and exposes it", async () => {
    const bridge = await freshBridge();
    await expect(bridge.invoke("save_ui_theme_pref", { theme: "dark" })).resolves.toBeNull();
    await expect(bridge.invoke("save_ui_theme_pref", { theme: "blue" as "dark" })).rejects.toBe(
      "invalid theme",
    );
    expect(window.__quorvanelFake?.commands()).toEqual([
      "save_ui_theme_pref",
      "save_ui_theme_pref",
    ]);
  });
});
