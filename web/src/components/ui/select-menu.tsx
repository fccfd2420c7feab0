import * as SelectPrimitive from "@radix-ui/react-select";
import { Check, ChevronDown } from "lucide-react";
import { Fragment } from "react";
import { cn } from "@/lib/cn";
import { focusRing } from "./focus";

export interface SelectMenuOption {
  value: string;
  label: string;
}

/** A run of options, optionally under a heading, drawn after a separator when not first. */
export interface SelectMenuGroup {
  heading?: string;
  options: readonly SelectMenuOption[];
}

interface SelectMenuProps {
  value: string;
  onValueChange: (value: string) => void;
  /** Either a flat list or groups split by separators. */
  options?: readonly SelectMenuOption[];
  groups?: readonly SelectMenuGroup[];
  id?: string;
  className?: string;
  /** Shown while no option is chosen (an empty value). */
  placeholder?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
  "data-testid"?: string;
}

/** A styled drop-down list (no platform selector), keyboard-operable. */
export function SelectMenu({
  value,
  onValueChange,
  options,
  groups,
  id,
  className,
  placeholder,
  ...aria
}: SelectMenuProps) {
  const all: readonly SelectMenuGroup[] = groups ?? [{ options: options ?? [] }];
  return (
    <SelectPrimitive.Root value={value} onValueChange={onValueChange}>
      <SelectPrimitive.Trigger
        id={id}
        className={cn(
          "flex h-8 w-full min-w-0 items-center justify-between gap-2 rounded-md border border-input bg-background px-2.5 text-sm whitespace-nowrap shadow-xs",
          focusRing.field,
          "disabled:opacity-50 data-[placeholder]:text-muted-foreground [&>span]:truncate",
          className,
        )}
        {...aria}
      >
        <SelectPrimitive.Value placeholder={placeholder} />
        <SelectPrimitive.Icon asChild>
          <ChevronDown className="size-3.5 shrink-0 text-muted-foreground" />
        </SelectPrimitive.Icon>
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content
          position="popper"
          sideOffset={4}
          className={cn(
            "relative z-50 max-h-[min(var(--radix-select-content-available-height),20rem)] min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-md border bg-popover text-popover-foreground shadow-md",
            "animate-in fade-in-0",
          )}
        >
          <SelectPrimitive.Viewport className="p-1">
            {all.map((group, i) => (
              <Fragment key={group.heading ?? i}>
                {i > 0 && <SelectPrimitive.Separator className="-mx-1 my-1 h-px bg-border" />}
                <SelectPrimitive.Group>
                  {group.heading && (
                    <SelectPrimitive.Label className="px-2 py-1 text-xs font-medium text-muted-foreground">
                      {group.heading}
                    </SelectPrimitive.Label>
                  )}
                  {group.options.map((o) => (
                    <SelectPrimitive.Item
                      key={o.value}
                      value={o.value}
                      className={cn(
                        "relative flex w-full cursor-default items-center rounded-sm py-1.5 pr-8 pl-2 text-sm outline-none select-none",
                        "data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground data-[disabled]:opacity-50",
                      )}
                    >
                      <SelectPrimitive.ItemText>{o.label}</SelectPrimitive.ItemText>
                      <span className="absolute right-2 flex size-3.5 items-center justify-center">
                        <SelectPrimitive.ItemIndicator>
                          <Check className="size-4" />
                        </SelectPrimitive.ItemIndicator>
                      </span>
                    </SelectPrimitive.Item>
                  ))}
                </SelectPrimitive.Group>
              </Fragment>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}
