import * as Popover from "@radix-ui/react-popover";
import { EyeOff, RadioTower } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, release, type EventPayload, type UnlistenFn } from "@/bridge";
import type { HotkeyModifierData, StructuredHotkeyBindingData } from "@/bridge/records";
import { cn } from "@/lib/cn";
import { HexPayload, HotkeyDisplayValue, KeycapList } from "./HotkeyDisplay";
import { hidEventKey, significantHex, type HotkeyBindingValue } from "./hotkeyValue";
import { Tooltip } from "@/components/ui/tooltip";

export interface DeviceEventEntry {
  key: string;
  productName: string;
  rawHex: string;
  rawData: number[];
  deviceId: string;
  usagePage: number;
  usage: number;
  count: number;
}

interface LastModifiers {
  display: string;
  modifier_flags: number;
  modifiers: HotkeyModifierData[];
}

const NO_MODIFIERS: LastModifiers = { display: "", modifier_flags: 0, modifiers: [] };

// The core runs one capture for the whole application: the control that holds it, if any.
// Once an HID report has come the mouse is free, and a click on another box must not start
// a second capture that would take the same input.
let captureHolder: object | null = null;
const PULSE_MS = 600;
const FLASH_MS = 500;

/** The binding of a device event picked from the list, with the keys held meanwhile. */
export function bindingFromDeviceEvent(
  entry: DeviceEventEntry,
  held: LastModifiers,
): StructuredHotkeyBindingData {
  const hex = significantHex(entry.rawData);
  const label = hex === "" ? entry.productName : `${entry.productName} [${hex}]`;
  return {
    version: 1,
    display: held.display !== "" ? `${held.display}+${label}` : label,
    modifier_flags: held.modifier_flags,
    modifiers: held.modifiers,
    trigger: {
      kind: "hid",
      display: entry.productName,
      data: {
        usage_page: entry.usagePage,
        usage: entry.usage,
        raw_data: entry.rawData,
        raw_hex: entry.rawHex,
        product_name: entry.productName,
        device_id: entry.deviceId === "" ? null : entry.deviceId,
      },
    },
  };
}

interface HotkeyButtonProps {
  value: HotkeyBindingValue;
  onCapture: (binding: StructuredHotkeyBindingData) => void;
  className?: string;
}

/** Shows a binding; a click lets the core capture the next input as the new one. */
export function HotkeyButton({ value, onCapture, className }: HotkeyButtonProps) {
  const [capturing, setCapturing] = useState(false);
  const [entries, setEntries] = useState<DeviceEventEntry[]>([]);
  const [eventCount, setEventCount] = useState(0);
  const [popoverOpen, setPopoverOpen] = useState(false);
  const [modifierText, setModifierText] = useState("");
  const [pulse, setPulse] = useState(false);
  const [flashing, setFlashing] = useState<ReadonlySet<string>>(new Set());

  // This control's token in `captureHolder`.
  const [self] = useState(() => ({}));
  const lastModifiers = useRef<LastModifiers>(NO_MODIFIERS);
  const subscriptions = useRef<Promise<UnlistenFn>[]>([]);
  const flashTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const pulseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onCaptureRef = useRef(onCapture);
  useEffect(() => {
    onCaptureRef.current = onCapture;
  });

  const reset = useCallback(() => {
    if (captureHolder === self) captureHolder = null;
    setCapturing(false);
    setPopoverOpen(false);
    setModifierText("");
    lastModifiers.current = NO_MODIFIERS;
  }, [self]);

  const cleanUp = useCallback(() => {
    for (const s of subscriptions.current.splice(0)) release(s);
    for (const t of flashTimers.current.values()) clearTimeout(t);
    flashTimers.current.clear();
    clearTimeout(pulseTimer.current);
    setFlashing(new Set());
    setPulse(false);
    invoke("stop_hotkey_capture").catch(() => {});
  }, []);

  const finish = useCallback(
    (binding: StructuredHotkeyBindingData | null) => {
      reset();
      if (binding) onCaptureRef.current(binding);
      cleanUp();
    },
    [reset, cleanUp],
  );

  const flash = (key: string) => {
    clearTimeout(flashTimers.current.get(key));
    setFlashing((s) => new Set(s).add(key));
    flashTimers.current.set(
      key,
      setTimeout(() => {
        flashTimers.current.delete(key);
        setFlashing((s) => {
          const next = new Set(s);
          next.delete(key);
          return next;
        });
      }, FLASH_MS),
    );
  };

  const onHidEvent = (e: EventPayload<"hotkey-hid-event">) => {
    const key = hidEventKey(e);
    setEventCount((n) => n + 1);
    setPulse(true);
    clearTimeout(pulseTimer.current);
    pulseTimer.current = setTimeout(() => setPulse(false), PULSE_MS);
    flash(key);
    setEntries((list) => {
      const i = list.findIndex((x) => x.key === key);
      if (i >= 0) return list.map((x, j) => (j === i ? { ...x, count: x.count + 1 } : x));
      return [
        ...list,
        {
          key,
          productName: e.product_name ?? "Unknown HID Device",
          rawHex: e.raw_hex,
          rawData: e.raw_data,
          deviceId: e.device_id ?? "",
          usagePage: e.usage_page,
          usage: e.usage,
          count: 1,
        },
      ];
    });
  };

  const start = async () => {
    if (captureHolder !== null) return;
    captureHolder = self;
    setCapturing(true);
    setEntries([]);
    setEventCount(0);
    setPopoverOpen(false);
    setModifierText("");
    lastModifiers.current = NO_MODIFIERS;
    subscriptions.current = [
      listen("hotkey-captured", ({ payload }) => finish(payload?.binding ?? null)),
      listen("hotkey-capture-cancelled", () => finish(null)),
      listen("hotkey-hid-event", ({ payload }) => onHidEvent(payload)),
      listen("hotkey-modifiers", ({ payload }) => {
        lastModifiers.current = {
          display: payload.display,
          modifier_flags: payload.modifier_flags,
          modifiers: payload.modifiers,
        };
        setModifierText(payload.display);
      }),
    ];
    await Promise.allSettled(subscriptions.current);
    // A failed start leaves the capturing look until blur or removal ends it.
    invoke("start_hotkey_capture").catch(() => {});
  };

  // While capturing, the keyboard belongs to the core: the page ignores it.
  useEffect(() => {
    if (!capturing) return;
    const swallow = (e: Event) => {
      e.preventDefault();
      e.stopPropagation();
    };
    const onBlur = () => finish(null);
    for (const type of ["keydown", "keyup", "contextmenu"]) {
      document.addEventListener(type, swallow, true);
    }
    window.addEventListener("blur", onBlur);
    return () => {
      for (const type of ["keydown", "keyup", "contextmenu"]) {
        document.removeEventListener(type, swallow, true);
      }
      window.removeEventListener("blur", onBlur);
    };
  }, [capturing, finish]);

  // Removed while capturing: the core must stop too.
  useEffect(
    () => () => {
      if (captureHolder === self) {
        captureHolder = null;
        cleanUp();
      }
    },
    [cleanUp, self],
  );

  const ignoreDevice = (deviceId: string) =>
    setEntries((list) => list.filter((x) => x.deviceId !== deviceId));

  const heldKeys = modifierText.split("+").filter((k) => k !== "");

  return (
    <div className={cn("inline-flex h-8 min-w-0 items-stretch", className)}>
      <button
        type="button"
        data-testid="hotkey-box"
        aria-live="polite"
        onClick={() => void start()}
        className={cn(
          "flex h-8 min-w-0 flex-1 items-center gap-1 overflow-hidden border px-2.5 text-sm transition-colors",
          capturing
            ? "rounded-l-md border-primary bg-primary/5 outline-1 outline-primary"
            : "rounded-md bg-background hover:bg-accent",
        )}
      >
        {!capturing && <HotkeyDisplayValue value={value} />}
        {capturing && heldKeys.length > 0 && (
          <>
            <KeycapList keys={heldKeys} />
            <span className="text-[10px] text-muted-foreground/70">+</span>
            <span className="animate-pulse text-muted-foreground">…</span>
          </>
        )}
        {capturing && heldKeys.length === 0 && (
          <span className="animate-pulse truncate text-muted-foreground">
            Press a key or mouse button…{" "}
            <span className="text-muted-foreground/60">(Esc to cancel)</span>
          </span>
        )}
      </button>
      {capturing && (
        <Popover.Root open={popoverOpen} onOpenChange={setPopoverOpen}>
          <Popover.Trigger asChild>
            <button
              type="button"
              aria-label="Device Events"
              className={cn(
                "-ml-px inline-flex h-8 items-center gap-1 rounded-r-md border border-primary bg-primary/5 px-2",
                eventCount > 0 ? "text-amber-600 dark:text-amber-400" : "text-muted-foreground",
              )}
            >
              <RadioTower className="size-4" strokeWidth={1.75} />
              {eventCount > 0 && (
                <span
                  data-testid="hid-count"
                  className={cn(
                    "min-w-4 rounded-full bg-amber-500/15 px-1 text-[10px] leading-4 font-semibold transition-transform",
                    pulse && "scale-110 outline-1 outline-amber-500",
                  )}
                >
                  {eventCount}
                </span>
              )}
            </button>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content
              align="end"
              sideOffset={6}
              className="z-50 w-96 rounded-lg border bg-popover p-3 text-popover-foreground shadow-lg"
            >
              <h3 className="text-sm font-semibold">Device Events</h3>
              <p className="mt-1 text-xs text-muted-foreground">
                Special buttons on mice, joysticks, wheels, and other devices. Hold any keys first
                to create a combo, then click an event below and release the held keys.
              </p>
              <ul className="mt-2 max-h-60 space-y-1 overflow-auto" data-testid="device-events">
                {entries.length === 0 && (
                  <li className="py-4 text-center text-xs text-muted-foreground">
                    No device events detected yet. Try pressing special buttons on your devices.
                  </li>
                )}
                {entries.map((entry) => (
                  <li key={entry.key} className="group relative">
                    <button
                      type="button"
                      onClick={() => finish(bindingFromDeviceEvent(entry, lastModifiers.current))}
                      className={cn(
                        "w-full rounded-md border px-2 py-1.5 text-left transition-colors hover:bg-accent",
                        flashing.has(entry.key) && "border-amber-500/50 bg-amber-500/10",
                      )}
                    >
                      <span className="flex items-center gap-2 text-xs font-medium">
                        <span className="truncate">{entry.productName}</span>
                        {entry.count > 1 && (
                          <span
                            className={cn(
                              "rounded-full bg-muted px-1.5 text-[10px]",
                              flashing.has(entry.key) && "bg-amber-500/20",
                            )}
                          >
                            x{entry.count}
                          </span>
                        )}
                      </span>
                      <HexPayload hex={entry.rawHex} />
                    </button>
                    {entry.deviceId !== "" && (
                      <Tooltip content="Ignore this device">
                        <button
                          type="button"
                          aria-label="Ignore this device"
                          onClick={() => ignoreDevice(entry.deviceId)}
                          className="absolute top-1.5 right-1.5 rounded p-1 text-muted-foreground opacity-0 group-hover:opacity-100 hover:bg-muted focus-visible:opacity-100"
                        >
                          <EyeOff className="size-3.5" />
                        </button>
                      </Tooltip>
                    )}
                  </li>
                ))}
              </ul>
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      )}
    </div>
  );
}
