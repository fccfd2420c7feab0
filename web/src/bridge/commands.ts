// Every command the interface calls, with its arguments and its answer. The core's own
// commands go by name; shell operations by "plugin:<group>|<command>".
import type {
  HidDeviceInfo,
  Macro,
  Profile,
  Rgba,
  RunningProcess,
  ScriptLogEntry,
  StructuredHotkeyBindingData,
  UiTheme,
} from "./records";

type NoArgs = Record<never, never>;

/** The start of the core's refusal of a patch_macros that follows another set than it holds. */
export const STALE_MACRO_SET = "The core holds another macro set";

/** What a check found: a release newer than the running version. */
export interface UpdateInfo {
  currentVersion: string;
  version: string;
  date: string | null;
  /** The release notes. */
  body: string | null;
  rawJson: unknown;
}
/** Every shell operation may name its window; "main" when left out. */
type WindowArgs = { label?: string };

export interface Commands {
  // window and settings
  main_window_minimize: { args: NoArgs; result: null };
  main_window_toggle_maximize: { args: NoArgs; result: null };
  save_ui_theme_pref: { args: { theme: UiTheme }; result: null };
  get_close_to_tray: { args: NoArgs; result: boolean };
  /** Whether the desktop shows the tray icon (without it, closing quits). */
  get_tray_available: { args: NoArgs; result: boolean };
  set_close_to_tray: { args: { enabled: boolean }; result: null };
  get_stop_macros_on_focus_change: { args: NoArgs; result: boolean };
  set_stop_macros_on_focus_change: { args: { enabled: boolean }; result: null };
  get_panic_stop_on_desktop_switch: { args: NoArgs; result: boolean };
  set_panic_stop_on_desktop_switch: { args: { enabled: boolean }; result: null };
  // sign-in token
  get_auth_token: { args: NoArgs; result: string | null };
  save_auth_token: { args: { token: string }; result: null };
  clear_auth_token: { args: NoArgs; result: null };
  /** The private file the token is kept in while the system keyring is unavailable. */
  get_auth_token_file: { args: NoArgs; result: string | null };
  check_local_service: { args: { url: string }; result: null };
  save_server_index: { args: { index: number }; result: null };
  get_server_index: { args: NoArgs; result: number | null };
  // records and profiles
  /** The whole set, answered with the number of the set the core now holds. */
  update_macros: { args: { macros: Record<string, Macro> }; result: number | null };
  /**
   * The macros changed since the set numbered `base` (each replacing the record of its id or
   * added) and the ids removed, answered with the new set's number. Refused with a text that
   * begins with STALE_MACRO_SET when the core holds another set.
   */
  patch_macros: {
    args: { base: number; removed: string[]; macros: Record<string, Macro> };
    result: number;
  };
  update_profiles: { args: { profiles: Record<string, Profile> }; result: null };
  set_default_profile: { args: { profileId: string | null }; result: null };
  get_active_profile: { args: NoArgs; result: Profile | null };
  get_running_processes: { args: NoArgs; result: RunningProcess[] };
  get_app_icon: { args: { path: string }; result: string | null };
  // macros, recording and capture
  get_running_macro_ids: { args: NoArgs; result: string[] };
  stop_macro: { args: { macroId: string }; result: null };
  stop_all_macros: { args: NoArgs; result: null };
  start_recording: { args: NoArgs; result: null };
  stop_recording: { args: NoArgs; result: unknown };
  start_hotkey_capture: { args: NoArgs; result: null };
  stop_hotkey_capture: { args: NoArgs; result: null };
  get_hid_devices: { args: NoArgs; result: HidDeviceInfo[] };
  set_ignored_hid_devices: { args: { ignored: string[] }; result: null };
  get_key_name: { args: { scanCode: number; virtualKey: number }; result: string };
  // direct input: one key sent, or held back from other programs until unblocked
  send_key: { args: { vk: number; scanCode: number; flags: number }; result: null };
  block_key: { args: { vk: number; scanCode: number }; result: null };
  unblock_key: { args: { vk: number; scanCode: number }; result: null };
  // scripts
  run_script: {
    args: { scriptId: string; scriptBody: string; scriptState?: Record<string, unknown> };
    result: null;
  };
  stop_script: { args: { scriptId: string }; result: null };
  stop_all_scripts: { args: NoArgs; result: null };
  get_running_script_ids: { args: NoArgs; result: string[] };
  get_running_script_count: { args: NoArgs; result: number };
  get_script_logs: { args: { scriptId: string }; result: ScriptLogEntry[] };
  /** False when the script was not running (no live log to clear). */
  clear_script_logs: { args: { scriptId: string }; result: boolean };
  get_script_runtime_status: { args: { scriptId: string }; result: unknown };
  get_script_ui: { args: { scriptId: string }; result: unknown[] };
  /** `value` is the JSON text of the element's new value. */
  script_ui_action: { args: { scriptId: string; elementId: string; value: string }; result: null };
  /** Empties a stopped script's stored state in the core (a running one is refused). */
  reset_script_state: { args: { scriptId: string }; result: null };
  get_api_type_definitions: { args: NoArgs; result: string };
  // the updater and the process: the core carries them out under the shell's names
  "plugin:updater|check": { args: NoArgs; result: UpdateInfo | null };
  /** Installs the release the last check offered as `version`. */
  "plugin:updater|download_and_install": { args: { version: string }; result: null };
  /** Ends this run in order (macros and scripts stopped, keys released) and starts afresh. */
  "plugin:process|restart": { args: NoArgs; result: null };
  // shell operations
  "plugin:window|start_dragging": { args: WindowArgs; result: null };
  "plugin:window|is_maximized": { args: WindowArgs; result: boolean };
  "plugin:window|close": { args: WindowArgs; result: null };
  "plugin:window|set_background_color": { args: WindowArgs & { color: Rgba }; result: null };
  "plugin:shell|open": { args: WindowArgs & { path: string }; result: null };
  /** The chosen path (or paths with `multiple`), null when cancelled. */
  "plugin:dialog|open": {
    args: WindowArgs & {
      multiple?: boolean;
      directory?: boolean;
      title?: string;
      filters?: { name: string; extensions: string[] }[];
    };
    result: string | string[] | null;
  };
  "plugin:app|version": { args: WindowArgs; result: string };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// The same names at run time (the type checker holds it to the table above), so the fake
// core can refuse a name the real one would not know.
const COMMAND_NAMES: Record<CommandName, true> = {
  main_window_minimize: true,
  main_window_toggle_maximize: true,
  save_ui_theme_pref: true,
  get_close_to_tray: true,
  get_tray_available: true,
  set_close_to_tray: true,
  get_stop_macros_on_focus_change: true,
  set_stop_macros_on_focus_change: true,
  get_panic_stop_on_desktop_switch: true,
  set_panic_stop_on_desktop_switch: true,
  get_auth_token: true,
  get_auth_token_file: true,
  check_local_service: true,
  save_auth_token: true,
  clear_auth_token: true,
  save_server_index: true,
  get_server_index: true,
  update_macros: true,
  patch_macros: true,
  update_profiles: true,
  set_default_profile: true,
  get_active_profile: true,
  get_running_processes: true,
  get_app_icon: true,
  get_running_macro_ids: true,
  stop_macro: true,
  stop_all_macros: true,
  start_recording: true,
  stop_recording: true,
  start_hotkey_capture: true,
  stop_hotkey_capture: true,
  get_hid_devices: true,
  set_ignored_hid_devices: true,
  get_key_name: true,
  send_key: true,
  block_key: true,
  unblock_key: true,
  run_script: true,
  stop_script: true,
  stop_all_scripts: true,
  get_running_script_ids: true,
  get_running_script_count: true,
  get_script_logs: true,
  clear_script_logs: true,
  get_script_runtime_status: true,
  get_script_ui: true,
  script_ui_action: true,
  reset_script_state: true,
  get_api_type_definitions: true,
  "plugin:updater|check": true,
  "plugin:updater|download_and_install": true,
  "plugin:process|restart": true,
  "plugin:window|start_dragging": true,
  "plugin:window|is_maximized": true,
  "plugin:window|close": true,
  "plugin:window|set_background_color": true,
  "plugin:shell|open": true,
  "plugin:dialog|open": true,
  "plugin:app|version": true,
};

export function isCommandName(name: string): name is CommandName {
  return Object.prototype.hasOwnProperty.call(COMMAND_NAMES, name);
}

/** Hotkey capture answers arrive as events; re-exported for their listeners. */
export type { StructuredHotkeyBindingData };
