import { Slot } from "@radix-ui/react-slot";
import type { ButtonHTMLAttributes } from "react";
import { cn } from "@/lib/cn";
import { focusRing } from "./focus";

const variants = {
  // Disabled, a washed-out primary reads as broken in light theme: it turns muted instead.
  primary:
    "bg-primary text-primary-foreground hover:bg-primary/90 shadow-xs disabled:bg-muted disabled:text-muted-foreground disabled:shadow-none disabled:opacity-100 disabled:inset-ring disabled:inset-ring-border",
  secondary: "bg-secondary text-secondary-foreground hover:bg-secondary/70 border",
  ghost: "hover:bg-accent hover:text-accent-foreground",
  outline: "border bg-background hover:bg-accent hover:text-accent-foreground",
  destructive: "bg-destructive text-white hover:bg-destructive/90",
} as const;

const sizes = {
  sm: "h-7 px-2.5 text-xs gap-1.5",
  md: "h-8 px-3 text-sm gap-2",
  lg: "h-9 px-4 text-sm gap-2",
  icon: "size-8",
} as const;

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: keyof typeof variants;
  size?: keyof typeof sizes;
  asChild?: boolean;
}

export function Button({
  variant = "primary",
  size = "md",
  asChild,
  className,
  type = "button",
  ...props
}: ButtonProps) {
  const Comp = asChild ? Slot : "button";
  return (
    <Comp
      type={asChild ? undefined : type}
      className={cn(
        "inline-flex shrink-0 items-center justify-center rounded-md font-medium whitespace-nowrap transition-colors select-none",
        focusRing.control,
        "disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0",
        variants[variant],
        sizes[size],
        className,
      )}
      {...props}
    />
  );
}
