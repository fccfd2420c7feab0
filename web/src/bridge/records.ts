// The records the core and the interface exchange, in the core's own field names.

export interface KeyEventData {
  scan_code: number;
  virtual_key: number;
  /** 0x80 = key release, 0x01 = extended key. */
  flags: number;
  delay: number;
  device_id?: string | null;
}

export interface MouseEventData {
  button_flags: number;
  button_data: number;
  mouse_flags: number;
  x: number;
  y: number;
  device_id?: string | null;
}

export interface HidTriggerData {
  usage_page: number;
  usage: number;
  raw_data: number[];
  raw_hex: string;
  product_name: string | null;
  device_id: string | null;
}

export type InputEvent =
  | { event_type: "Keyboard"; data: KeyEventData; delay: number }
  | { event_type: "Mouse"; data: MouseEventData; delay: number }
  | { event_type: "Hid"; delay: number };

export interface HotkeyModifierData {
  display?: string;
  virtual_key: number;
  scan_code: number;
  device_id?: string | null;
  [extra: string]: unknown;
}

export type HotkeyTrigger =
  | { kind: "keyboard"; display?: string; data: KeyEventData[] }
  | { kind: "mouse"; display?: string; data: MouseEventData }
  | { kind: "hid"; display?: string; data: HidTriggerData };

export interface StructuredHotkeyBindingData {
  version?: number;
  display: string;
  modifier_flags: number;
  modifiers: HotkeyModifierData[];
  trigger: HotkeyTrigger;
}

/** A binding as stored: the structured record, or the older key-combination text. */
export type HotkeyBinding = StructuredHotkeyBindingData | string;

export type MappingMode = "once" | "toggle" | "hold";

export interface Mapping {
  key: HotkeyBinding;
  block_input: boolean;
  resource_id: string;
  resource_type: "Macro";
  mode: MappingMode;
}

export interface Profile {
  id: string;
  name: string;
  file_path?: string | null;
  mappings: Mapping[];
  [extra: string]: unknown;
}

export interface Macro {
  id: string;
  name: string;
  description: string;
  content: InputEvent[];
  [extra: string]: unknown;
}

export interface RunningProcess {
  name: string;
  path: string;
  /** It has a visible window on the desktop: one a user would pick. */
  windowed?: boolean;
  /** The name the desktop gives it (its desktop entry's), when it has one. */
  title?: string | null;
}

export interface HidDeviceInfo {
  path: string;
  product_name: string;
  usage_page: number;
  usage: number;
  vendor_id: number;
  product_id: number;
}

export type LogType = "Info" | "Warning" | "Error";

export interface ScriptLogEntry {
  log_type: LogType;
  timestamp: string;
  message: string;
}

export type UiTheme = "light" | "dark" | "system";

/** Red, green, blue, alpha; 0-255 each. */
export type Rgba = [number, number, number, number];
