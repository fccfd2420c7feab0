// A stand-in for the desktop shell: used in a plain browser (tests, `vite dev`), where no
// `window.quorvanel` exists. It records every call, answers from per-command handlers
// that tests may replace, and lets tests send events.
import type { BridgeBackend, ShellListener } from "./backend";
import { isCommandName, type CommandArgs, type CommandName, type CommandResult } from "./commands";
import type { EventName, EventPayload } from "./events";

export interface FakeCall {
  command: string;
  args: unknown;
}

type Handler = (args: unknown) => unknown;

declare global {
  interface Window {
    __quorvanelFakeSetup?: (fake: FakeBridge) => void;
  }
}

const THEMES = new Set(["light", "dark", "system"]);

export class FakeBridge implements BridgeBackend {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<ShellListener>>();
  maximized = false;

  constructor() {
    this.reset();
    // Browser tests set this before the page's scripts run to give the fake its answers.
    window.__quorvanelFakeSetup?.(this);
  }

  /** Forgets calls, listeners stay; handlers return to their defaults. */
  reset(): void {
    this.calls.length = 0;
    this.maximized = false;
    this.handlers.clear();
    this.handle("save_ui_theme_pref", ({ theme }) => {
      if (!THEMES.has(theme)) throw "invalid theme";
      return null;
    });
    this.handle("plugin:window|is_maximized", () => this.maximized);
    this.handle("main_window_toggle_maximize", () => {
      this.maximized = !this.maximized;
      this.emit("window-resized", { width: 1280, height: 800, maximized: this.maximized });
      return null;
    });
    this.handle("plugin:app|version", () => "3.3.13");
    this.handle("get_auth_token", () => null);
    this.handle("get_auth_token_file", () => null);
    this.handle("get_server_index", () => null);
    this.handle("get_running_processes", () => []);
    this.handle("get_running_macro_ids", () => []);
    this.handle("get_running_script_ids", () => []);
    this.handle("get_script_ui", () => []);
    this.handle("clear_script_logs", () => false);
    this.handle("reset_script_state", () => null);
    this.handle("get_script_runtime_status", () => ({ running: false }));
    this.handle("get_api_type_definitions", () => "");
    this.handle("get_hid_devices", () => []);
    this.handle("get_app_icon", () => null);
    this.handle("get_active_profile", () => null);
    this.handle("plugin:updater|check", () => null);
    this.handle("plugin:updater|download_and_install", () => null);
    this.handle("plugin:process|restart", () => null);
    for (const k of [
      "get_tray_available",
      "get_close_to_tray",
      "get_stop_macros_on_focus_change",
      "get_panic_stop_on_desktop_switch",
    ] as const) {
      this.handle(k, () => true);
    }
  }

  /** Replaces the answer of one command; a thrown value becomes the rejection. */
  handle<K extends CommandName>(
    command: K,
    fn: (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>,
  ): void {
    this.handlers.set(command, fn as Handler);
  }

  invoke(command: string, args?: object | ArrayBuffer): Promise<unknown> {
    this.calls.push({ command, args: args ?? {} });
    const fn = this.handlers.get(command);
    // A command the core lacks fails, as the core's dispatcher fails it: never a pretend success.
    if (!fn && !isCommandName(command)) return Promise.reject(`unknown command: ${command}`);
    try {
      return Promise.resolve(fn ? fn(args ?? {}) : null);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  listen(event: string, fn: ShellListener): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(fn);
    return () => this.unlisten(event, fn);
  }

  unlisten(event: string, fn: ShellListener): void {
    this.listeners.get(event)?.delete(fn);
  }

  emit<E extends EventName>(event: E, payload: EventPayload<E>): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** The names of the calls so far, in order. */
  commands(): string[] {
    return this.calls.map((c) => c.command);
  }
}
