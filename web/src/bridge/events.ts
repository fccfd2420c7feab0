// Every event the core and the shell send to the interface, with its payload.
import type {
  HotkeyModifierData,
  InputEvent,
  ScriptLogEntry,
  StructuredHotkeyBindingData,
} from "./records";

export interface Events {
  "panic-stop-triggered": unknown;
  "window-resized": { width: number; height: number; maximized?: boolean };
  "active-profile-changed": { id: string; name: string } | null;
  "macro-state-changed": { id: string; running: boolean };
  "key-event": {
    virtual_key: number;
    scan_code: number;
    flags: number;
    delay: number;
    device_id?: string;
  };
  "recorded-event": InputEvent;
  "hotkey-modifiers": { display: string; modifier_flags: number; modifiers: HotkeyModifierData[] };
  "hotkey-captured": { binding: StructuredHotkeyBindingData };
  "hotkey-capture-cancelled": unknown;
  "hotkey-hid-event": {
    device_id?: string;
    product_name?: string;
    raw_data: number[];
    raw_hex: string;
    usage_page: number;
    usage: number;
  };
  "running-scripts-changed": string[];
  "script-log": [string, ScriptLogEntry];
  "script-error": [string, string];
  /** A script's whole settings-panel tree. */
  "script-ui-update": [string, unknown[]];
  /** A script's whole stored state after a change. */
  "script-state-changed": [string, Record<string, unknown>];
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];
export interface BridgeEvent<E extends EventName = EventName> {
  event: E;
  payload: EventPayload<E>;
}
