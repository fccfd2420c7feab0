import type { HidDeviceInfo } from "@/bridge";

export const IGNORED_HID_KEY = "quorvanel_ignored_hid";

export interface HidGroup {
  /** vendor:product, each as four lower-case hex digits. */
  key: string;
  name: string;
  devices: HidDeviceInfo[];
}

const hex4 = (n: number) => (n & 0xffff).toString(16).padStart(4, "0");

export function stableKey(device: Pick<HidDeviceInfo, "vendor_id" | "product_id">): string {
  return `${hex4(device.vendor_id)}:${hex4(device.product_id)}`;
}

/** One group per physical device, in the order each first appears; named by its first. */
export function groupDevices(devices: readonly HidDeviceInfo[]): HidGroup[] {
  const groups = new Map<string, HidGroup>();
  for (const device of devices) {
    const key = stableKey(device);
    const group = groups.get(key);
    if (group) group.devices.push(device);
    else groups.set(key, { key, name: device.product_name, devices: [device] });
  }
  return [...groups.values()];
}

/** The stored ignored groups; anything unreadable means none. */
export function readIgnored(): Set<string> {
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(IGNORED_HID_KEY) ?? "[]");
    if (Array.isArray(parsed)) return new Set(parsed.filter((k) => typeof k === "string"));
  } catch {
    // not JSON, or storage refused
  }
  return new Set();
}

export function storeIgnored(keys: ReadonlySet<string>): void {
  try {
    window.localStorage.setItem(IGNORED_HID_KEY, JSON.stringify([...keys]));
  } catch (err) {
    console.error("ignored HID devices not stored:", err);
  }
}

/** The paths of the plugged-in devices whose group is ignored; absent groups add nothing. */
export function ignoredPaths(devices: readonly HidDeviceInfo[], ignored: ReadonlySet<string>) {
  return devices.filter((d) => ignored.has(stableKey(d))).map((d) => d.path);
}
