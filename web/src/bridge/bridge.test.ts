import { afterEach, describe, expect, it, vi } from "vitest";
import type { BridgeBackend, ShellListener } from "./backend";

afterEach(() => {
  delete window.quorvanel;
  delete window.__quorvanelFake;
  delete window.__quorvanelFakeSetup;
  vi.unstubAllEnvs();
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

  it("refuses a command the core does not have", async () => {
    const bridge = await freshBridge();
    const invokeAny = bridge.invoke as (command: string) => Promise<unknown>;
    await expect(invokeAny("get_everything")).rejects.toBe("unknown command: get_everything");
    // A known command without an answer of its own still answers.
    await expect(bridge.invoke("stop_all_macros")).resolves.toBeNull();
  });

  describe("in the bundled interface", () => {
    const bundled = () => {
      vi.stubEnv("DEV", false);
      vi.stubEnv("MODE", "production");
    };

    it("never falls back to the fake: commands fail, saying the core is missing", async () => {
      bundled();
      const bridge = await freshBridge();
      expect(bridge.hasBridge()).toBe(false);
      await expect(bridge.invoke("get_auth_token")).rejects.toThrow(bridge.NO_BRIDGE_MESSAGE);
      await expect(bridge.listen("macro-state-changed", () => {})).rejects.toThrow(
        bridge.BridgeMissingError,
      );
      expect(window.__quorvanelFake).toBeUndefined();
    });

    it("uses the fake a browser test installed before the page ran", async () => {
      bundled();
      window.__quorvanelFakeSetup = (fake) => fake.handle("get_auth_token", () => "t");
      const bridge = await freshBridge();
      expect(bridge.hasBridge()).toBe(true);
      await expect(bridge.invoke("get_auth_token")).resolves.toBe("t");
    });

    it("uses the core's bridge when the shell injected it", async () => {
      bundled();
      window.quorvanel = { invoke: vi.fn(async () => "ok"), listen: vi.fn(), unlisten: vi.fn() };
      const bridge = await freshBridge();
      expect(bridge.hasBridge()).toBe(true);
      await expect(bridge.invoke("get_auth_token")).resolves.toBe("ok");
    });
  });
});
