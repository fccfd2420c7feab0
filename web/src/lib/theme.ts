import type { Rgba, UiTheme } from "@/bridge/records";
import { readStored } from "./storage";

export type Theme = UiTheme;
export type ResolvedTheme = "light" | "dark";

export const ACCENT_COLORS = [
  "blue",
  "violet",
  "emerald",
  "slate",
  "rose",
  "amber",
  "cyan",
] as const;
export type AccentColor = (typeof ACCENT_COLORS)[number];

export const THEME_KEY = "theme";
export const ACCENT_KEY = "accent-color";
export const DEFAULT_ACCENT: AccentColor = "blue";

export const NATIVE_WINDOW_BG_LIGHT: Rgba = [249, 250, 252, 255];
export const NATIVE_WINDOW_BG_DARK: Rgba = [15, 17, 21, 255];

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function isTheme(value: unknown): value is Theme {
  return value === "light" || value === "dark" || value === "system";
}

export function isAccentColor(value: unknown): value is AccentColor {
  return (ACCENT_COLORS as readonly unknown[]).includes(value);
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

/** Follows the system's colour scheme; returns the unsubscribe. */
export function onSystemSchemeChange(fn: () => void): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(DARK_QUERY);
  query.addEventListener("change", fn);
  return () => query.removeEventListener("change", fn);
}

/** Any stored value other than "dark" or a dark "system" resolves to light. */
export function resolveTheme(theme: string, prefersDark = systemPrefersDark()): ResolvedTheme {
  return theme === "dark" || (theme === "system" && prefersDark) ? "dark" : "light";
}

export function nativeBackgroundFor(resolved: ResolvedTheme): Rgba {
  return resolved === "dark" ? NATIVE_WINDOW_BG_DARK : NATIVE_WINDOW_BG_LIGHT;
}

/** Puts exactly one theme class and one accent class on the root element. */
export function applyTheme(
  theme: Theme,
  accent: AccentColor,
  root: HTMLElement = document.documentElement,
): ResolvedTheme {
  const resolved = resolveTheme(theme);
  root.classList.remove("light", "dark");
  root.classList.add(resolved);
  for (const name of ACCENT_COLORS) root.classList.remove(`accent-${name}`);
  root.classList.add(`accent-${accent}`);
  root.style.colorScheme = resolved;
  return resolved;
}

export function storedTheme(): Theme {
  const value = readStored(THEME_KEY);
  return isTheme(value) ? value : value === null ? "system" : "light";
}

export function storedAccent(): AccentColor {
  const value = readStored(ACCENT_KEY);
  return isAccentColor(value) ? value : DEFAULT_ACCENT;
}
