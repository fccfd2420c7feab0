import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import type { ComponentProps, ReactNode } from "react";
import { cn } from "@/lib/cn";

export const TooltipProvider = TooltipPrimitive.Provider;

interface TooltipProps {
  content: ReactNode;
  children: ReactNode;
  side?: ComponentProps<typeof TooltipPrimitive.Content>["side"];
  /** For a tooltip that decides itself whether to open (one only for a cut-off text). */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

/** The house tooltip, drawn in the theme and above dialogs (never the platform's own). */
export function Tooltip({ content, children, side = "top", open, onOpenChange }: TooltipProps) {
  return (
    // Its own provider, so a tooltip works wherever it is drawn; the app's sets the delay.
    <TooltipPrimitive.Provider delayDuration={200}>
      <TooltipPrimitive.Root
        {...(open !== undefined ? { open } : {})}
        {...(onOpenChange ? { onOpenChange } : {})}
      >
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipPrimitive.Portal>
          <TooltipPrimitive.Content
            side={side}
            sideOffset={8}
            className={cn(
              "z-50 rounded-md border bg-popover px-2 py-1 text-xs font-medium text-popover-foreground shadow-md",
              "animate-in fade-in-0",
            )}
          >
            {content}
          </TooltipPrimitive.Content>
        </TooltipPrimitive.Portal>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
