import type { CSSProperties } from "react";
import { Toaster } from "sonner";
import { useThemeStore } from "@/stores/theme";

const surface = {
  "--normal-bg": "var(--popover)",
  "--normal-text": "var(--popover-foreground)",
  "--normal-border": "var(--border)",
  "--border-radius": "var(--radius)",
} as CSSProperties;

export function ToastHost() {
  const theme = useThemeStore((s) => s.resolvedTheme);
  return (
    <Toaster
      position="bottom-right"
      theme={theme}
      richColors
      closeButton
      style={surface}
      toastOptions={{ className: "font-sans text-[13px]" }}
    />
  );
}
