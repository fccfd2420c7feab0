import { ChevronDown } from "lucide-react";
import type { SelectHTMLAttributes } from "react";
import { cn } from "@/lib/cn";
import { focusRing } from "./focus";

/** The platform's own selector, drawn like the other fields. */
interface SelectProps extends SelectHTMLAttributes<HTMLSelectElement> {
  /** Smaller text, for dense rows such as a card's triggers. */
  compact?: boolean;
}

export function Select({ className, compact, children, ...props }: SelectProps) {
  return (
    <div className={cn("relative", className)}>
      <select
        className={cn(
          "h-8 w-full min-w-0 appearance-none rounded-md border border-input bg-background pr-7",
          compact ? "pl-2 text-[11px]" : "pl-2.5 text-sm",
          focusRing.field,
          "disabled:opacity-50",
        )}
        {...props}
      >
        {children}
      </select>
      <ChevronDown className="pointer-events-none absolute top-1/2 right-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
    </div>
  );
}
