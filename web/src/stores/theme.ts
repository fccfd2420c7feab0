import { create } from "zustand";
import { invoke } from "@/bridge";
import { currentWindow } from "@/bridge/window";
import {
  ACCENT_KEY,
  THEME_KEY,
  applyTheme,
  nativeBackgroundFor,
  onSystemSchemeChange,
  resolveTheme,
  storedAccent,
  storedTheme,
  type AccentColor,
  type ResolvedTheme,
  type Theme,
} from "@/lib/theme";
import { readStored, writeStored } from "@/lib/storage";

interface ThemeState {
  theme: Theme;
  resolvedTheme: ResolvedTheme;
  accentColor: AccentColor;
  setTheme: (theme: Theme) => void;
  setAccentColor: (accent: AccentColor) => void;
}

function setNativeBackground(resolved: ResolvedTheme): Promise<void> {
  return currentWindow.setBackgroundColor(nativeBackgroundFor(resolved)).then(
    () => {},
    (err: unknown) => console.warn("native window background:", err),
  );
}

/** Start step: the native window takes the colour of the stored theme. */
export function syncNativeWindowBackground(): Promise<void> {
  return setNativeBackground(resolveTheme(readStored(THEME_KEY) ?? "system"));
}

const initialTheme = storedTheme();
const initialAccent = storedAccent();
const initialResolved = applyTheme(initialTheme, initialAccent);

export const useThemeStore = create<ThemeState>()((set, get) => ({
  theme: initialTheme,
  resolvedTheme: initialResolved,
  accentColor: initialAccent,
  setTheme: (theme) => {
    writeStored(THEME_KEY, theme);
    const resolvedTheme = applyTheme(theme, get().accentColor);
    set({ theme, resolvedTheme });
    void setNativeBackground(resolvedTheme);
    invoke("save_ui_theme_pref", { theme }).catch(() => {});
  },
  setAccentColor: (accentColor) => {
    writeStored(ACCENT_KEY, accentColor);
    applyTheme(get().theme, accentColor);
    set({ accentColor });
  },
}));

onSystemSchemeChange(() => {
  const { theme, accentColor } = useThemeStore.getState();
  if (theme !== "system") return;
  const resolvedTheme = applyTheme(theme, accentColor);
  useThemeStore.setState({ resolvedTheme });
  void setNativeBackground(resolvedTheme);
});
