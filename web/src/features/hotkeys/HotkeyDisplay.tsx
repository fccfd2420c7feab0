import { RadioTower } from "lucide-react";
import { Fragment } from "react";
import { cn } from "@/lib/cn";
import {
  describeHotkeyValue,
  hotkeyDisplay,
  isReadableBinding,
  significantHex,
  type HotkeyBindingValue,
} from "./hotkeyValue";
import { Tooltip } from "@/components/ui/tooltip";

export function Keycap({ children, className }: { children: string; className?: string }) {
  return (
    <kbd
      className={cn(
        "inline-flex h-5 min-w-5 items-center justify-center rounded-[5px] border bg-muted px-1.5",
        "font-mono text-[11px] leading-none font-medium text-foreground shadow-[0_1px_0_var(--border)]",
        className,
      )}
    >
      {children}
    </kbd>
  );
}

const Plus = () => <span className="text-[10px] text-muted-foreground/70">+</span>;

export function KeycapList({ keys }: { keys: string[] }) {
  return (
    <>
      {keys.map((key, i) => (
        <Fragment key={`${i}-${key}`}>
          {i > 0 && <Plus />}
          <Keycap>{key}</Keycap>
        </Fragment>
      ))}
    </>
  );
}

export function HexPayload({ hex }: { hex: string }) {
  const bytes = hex.split(" ").filter((b) => b !== "");
  return (
    <span className="inline-flex flex-wrap gap-x-1 font-mono text-[11px] leading-4">
      {bytes.map((b, i) =>
        b === "00" ? (
          <span key={i} className="text-muted-foreground/50">
            ·
          </span>
        ) : (
          <span key={i} className="font-bold text-amber-600 dark:text-amber-400">
            {b}
          </span>
        ),
      )}
    </span>
  );
}

export function HotkeyDisplayValue({ value }: { value: HotkeyBindingValue }) {
  if (value != null && !isReadableBinding(value)) {
    return (
      <Tooltip content="This binding cannot be read">
        <span className="text-muted-foreground italic">Unreadable</span>
      </Tooltip>
    );
  }
  if (hotkeyDisplay(value) === "") {
    return <span className="text-muted-foreground">None</span>;
  }
  const { keys, device, hex, title } = describeHotkeyValue(value);
  if (!device) {
    return (
      <span className="inline-flex min-w-0 items-center gap-1">
        <KeycapList keys={keys} />
      </span>
    );
  }
  const shownHex = hex ? significantHex(hex) : "";
  return (
    <Tooltip content={title ?? hotkeyDisplay(value)}>
      <span className="inline-flex min-w-0 items-center gap-1">
        <KeycapList keys={keys} />
        {keys.length > 0 && <Plus />}
        <span
          data-testid="hotkey-device"
          className={cn(
            "inline-flex h-5 min-w-0 items-center gap-1 rounded-[5px] border px-1.5 text-[11px]",
            "border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300",
          )}
        >
          <RadioTower className="size-3 shrink-0" strokeWidth={2} />
          <span className="truncate">{device}</span>
          {shownHex !== "" && (
            <>
              <span className="opacity-50">·</span>
              <span className="font-mono">{shownHex}</span>
            </>
          )}
        </span>
      </span>
    </Tooltip>
  );
}
