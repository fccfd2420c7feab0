import { AppWindow } from "lucide-react";
import { cn } from "@/lib/cn";
import { useAppIcon } from "./iconCache";

interface AppIconProps {
  filePath: string | null | undefined;
  className?: string;
  fallbackClassName?: string;
}

export function AppIcon({ filePath, className, fallbackClassName }: AppIconProps) {
  const icon = useAppIcon(filePath);
  if (icon) {
    return (
      <img src={icon} alt="" draggable={false} className={cn("size-4 object-contain", className)} />
    );
  }
  return (
    <AppWindow
      aria-hidden
      strokeWidth={1.75}
      className={cn("size-4 text-muted-foreground", fallbackClassName ?? className)}
    />
  );
}
