import { create } from "zustand";

export const EDITOR_PREFS_KEY = "editor-prefs";
export const MIN_FONT_SIZE = 10;
export const MAX_FONT_SIZE = 24;

/** Editor fonts: none is shipped, each is used when installed. */
export const FONT_FAMILIES = [
  { id: "cascadia", label: "Cascadia Code", family: "'Cascadia Code', Consolas, monospace" },
  { id: "firacode", label: "Fira Code", family: "'Fira Code', monospace" },
  { id: "jetbrains", label: "JetBrains Mono", family: "'JetBrains Mono', monospace" },
  { id: "consolas", label: "Consolas", family: "Consolas, 'Courier New', monospace" },
  { id: "sourcecodepro", label: "Source Code Pro", family: "'Source Code Pro', monospace" },
  // The desktop's own monospace font (fontconfig's on Linux): always there.
  { id: "system", label: "System Monospace", family: "monospace" },
] as const;

/**
 * The font a new user starts with: Cascadia Code where it comes with the system (Windows),
 * elsewhere the system's monospace font, since none of the others is installed by default.
 */
export function defaultFontFamilyId(userAgent: string): string {
  return /\bWindows\b/.test(userAgent) ? "cascadia" : "system";
}

/** The font list of an id; the first font's for an id that is not in the table. */
export function getFontFamily(id: string): string {
  return (FONT_FAMILIES.find((f) => f.id === id) ?? FONT_FAMILIES[0]).family;
}

export interface EditorThemeInfo {
  id: string;
  label: string;
  base: "light" | "dark";
}

/** The editor's colour themes; "auto" follows the application's light or dark look. */
export const EDITOR_THEMES: readonly EditorThemeInfo[] = [
  { id: "auto", label: "Auto (follow app theme)", base: "dark" },
  { id: "vs", label: "VS Light", base: "light" },
  { id: "vs-dark", label: "VS Dark", base: "dark" },
  { id: "hc-black", label: "High Contrast", base: "dark" },
  { id: "github-light", label: "GitHub Light", base: "light" },
  { id: "solarized-light", label: "Solarized Light", base: "light" },
  { id: "chrome-devtools", label: "Chrome DevTools", base: "light" },
  { id: "tomorrow", label: "Tomorrow", base: "light" },
  { id: "xcode-default", label: "Xcode Default", base: "light" },
  { id: "one-dark", label: "One Dark", base: "dark" },
  { id: "dracula", label: "Dracula", base: "dark" },
  { id: "monokai", label: "Monokai", base: "dark" },
  { id: "monokai-bright", label: "Monokai Bright", base: "dark" },
  { id: "nord", label: "Nord", base: "dark" },
  { id: "night-owl", label: "Night Owl", base: "dark" },
  { id: "github-dark", label: "GitHub Dark", base: "dark" },
  { id: "oceanic-next", label: "Oceanic Next", base: "dark" },
  { id: "solarized-dark", label: "Solarized Dark", base: "dark" },
  { id: "cobalt", label: "Cobalt", base: "dark" },
  { id: "tomorrow-night", label: "Tomorrow Night", base: "dark" },
];
export const AUTO_THEME = EDITOR_THEMES[0]!;
export const LIGHT_THEMES = EDITOR_THEMES.filter((t) => t.id !== "auto" && t.base === "light");
export const DARK_THEMES = EDITOR_THEMES.filter((t) => t.id !== "auto" && t.base === "dark");

export type WordWrap = "on" | "off";
export type LineNumbers = "on" | "off" | "relative";
export type ScriptTab = "overview" | "editor";

export interface EditorPrefs {
  editorTheme: string;
  fontSize: number;
  fontFamilyId: string;
  fontLigatures: boolean;
  wordWrap: WordWrap;
  minimap: boolean;
  lineNumbers: LineNumbers;
  bracketPairColorization: boolean;
  smoothScrolling: boolean;
  stickyScroll: boolean;
  defaultScriptTab: ScriptTab;
}

// In the order the fields are saved.
export const DEFAULT_EDITOR_PREFS: Readonly<EditorPrefs> = {
  editorTheme: "auto",
  fontSize: 14,
  fontFamilyId: defaultFontFamilyId(typeof navigator === "undefined" ? "" : navigator.userAgent),
  fontLigatures: true,
  wordWrap: "on",
  minimap: false,
  lineNumbers: "on",
  bracketPairColorization: true,
  smoothScrolling: true,
  stickyScroll: false,
  defaultScriptTab: "overview",
};

const FIELDS = Object.keys(DEFAULT_EDITOR_PREFS) as (keyof EditorPrefs)[];

const CHOICES: Partial<Record<keyof EditorPrefs, readonly string[]>> = {
  wordWrap: ["on", "off"],
  lineNumbers: ["on", "off", "relative"],
  defaultScriptTab: ["overview", "editor"],
};

export function clampFontSize(size: number): number {
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size));
}

function readField<K extends keyof EditorPrefs>(key: K, raw: unknown): EditorPrefs[K] {
  const fallback = DEFAULT_EDITOR_PREFS[key];
  // A field that is missing, null or of the wrong kind takes its default alone: one bad
  // value must not cost the others, nor hand the page a value it cannot draw.
  if (raw === undefined || raw === null || typeof raw !== typeof fallback) return fallback;
  const choices = CHOICES[key];
  if (choices && !choices.includes(raw as string)) return fallback;
  if (key === "fontSize") {
    const n = raw as number;
    return (Number.isFinite(n) ? clampFontSize(n) : fallback) as EditorPrefs[K];
  }
  return raw as EditorPrefs[K];
}

/** The stored preferences, field by field over the defaults. */
export function loadEditorPrefs(): EditorPrefs {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(EDITOR_PREFS_KEY) ?? "{}");
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed))
      stored = parsed as Record<string, unknown>;
  } catch {
    // storage refused or the text is not JSON: the defaults stand
  }
  const prefs = {} as Record<keyof EditorPrefs, unknown>;
  for (const key of FIELDS) prefs[key] = readField(key, stored[key]);
  return prefs as EditorPrefs;
}

function pick(prefs: EditorPrefs): EditorPrefs {
  const out = {} as Record<keyof EditorPrefs, unknown>;
  for (const key of FIELDS) out[key] = prefs[key];
  return out as EditorPrefs;
}

interface EditorPrefsActions {
  setEditorTheme: (id: string) => void;
  setFontSize: (size: number) => void;
  setFontFamilyId: (id: string) => void;
  setFontLigatures: (on: boolean) => void;
  setWordWrap: (value: WordWrap) => void;
  setMinimap: (on: boolean) => void;
  setLineNumbers: (value: LineNumbers) => void;
  setBracketPairColorization: (on: boolean) => void;
  setSmoothScrolling: (on: boolean) => void;
  setStickyScroll: (on: boolean) => void;
  setDefaultScriptTab: (tab: ScriptTab) => void;
}

export type EditorPrefsState = EditorPrefs & EditorPrefsActions;

export const useEditorPrefsStore = create<EditorPrefsState>()((set, get) => {
  const put = (patch: Partial<EditorPrefs>) => {
    set(patch);
    try {
      window.localStorage.setItem(EDITOR_PREFS_KEY, JSON.stringify(pick(get())));
    } catch (err) {
      // the choice holds for this run only
      console.error("editor preferences not stored:", err);
    }
  };
  return {
    ...loadEditorPrefs(),
    setEditorTheme: (editorTheme) => put({ editorTheme }),
    setFontSize: (size) =>
      put({ fontSize: Number.isFinite(size) ? clampFontSize(size) : get().fontSize }),
    setFontFamilyId: (fontFamilyId) => put({ fontFamilyId }),
    setFontLigatures: (fontLigatures) => put({ fontLigatures }),
    setWordWrap: (wordWrap) => put({ wordWrap }),
    setMinimap: (minimap) => put({ minimap }),
    setLineNumbers: (lineNumbers) => put({ lineNumbers }),
    setBracketPairColorization: (bracketPairColorization) => put({ bracketPairColorization }),
    setSmoothScrolling: (smoothScrolling) => put({ smoothScrolling }),
    setStickyScroll: (stickyScroll) => put({ stickyScroll }),
    setDefaultScriptTab: (defaultScriptTab) => put({ defaultScriptTab }),
  };
});

/** The editor theme for the application's light or dark look. */
export function getDefaultThemeForMode(resolved: "light" | "dark"): string {
  return resolved === "dark" ? "vs-dark" : "vs";
}

/** "auto" follows the application's resolved theme; any other id stands as it is. */
export function resolveAutoTheme(themeId: string, resolved: "light" | "dark"): string {
  return themeId === AUTO_THEME.id ? getDefaultThemeForMode(resolved) : themeId;
}

/** The options the code editor takes from the preferences. */
export function getEditorOptions(prefs: EditorPrefs) {
  return {
    fontSize: prefs.fontSize,
    fontFamily: getFontFamily(prefs.fontFamilyId),
    fontLigatures: prefs.fontLigatures,
    minimap: { enabled: prefs.minimap },
    lineNumbers: prefs.lineNumbers,
    wordWrap: prefs.wordWrap,
    tabSize: 2,
    automaticLayout: true,
    smoothScrolling: prefs.smoothScrolling,
    cursorSmoothCaretAnimation: "on" as const,
    cursorBlinking: "smooth" as const,
    bracketPairColorization: { enabled: prefs.bracketPairColorization },
    guides: { bracketPairs: prefs.bracketPairColorization },
    stickyScroll: { enabled: prefs.stickyScroll },
    renderLineHighlight: "all" as const,
    padding: { top: 8 },
    scrollBeyondLastLine: true,
  };
}

/** The line-number choices with the names of their labels. */
export const LINE_NUMBER_CHOICES: readonly { value: LineNumbers; labelKey: string }[] = [
  { value: "on", labelKey: "settings.on" },
  { value: "off", labelKey: "settings.off" },
  { value: "relative", labelKey: "settings.relative" },
];

/** The on/off preferences, as the settings page and the editor toolbar show them. */
export const EDITOR_SWITCHES: readonly {
  labelKey: string;
  get: (p: EditorPrefs) => boolean;
  set: (s: EditorPrefsState, on: boolean) => void;
}[] = [
  {
    labelKey: "settings.wordWrap",
    get: (p) => p.wordWrap === "on",
    set: (s, on) => s.setWordWrap(on ? "on" : "off"),
  },
  { labelKey: "settings.minimap", get: (p) => p.minimap, set: (s, on) => s.setMinimap(on) },
  {
    labelKey: "settings.bracketColors",
    get: (p) => p.bracketPairColorization,
    set: (s, on) => s.setBracketPairColorization(on),
  },
  {
    labelKey: "settings.fontLigatures",
    get: (p) => p.fontLigatures,
    set: (s, on) => s.setFontLigatures(on),
  },
  {
    labelKey: "settings.smoothScrolling",
    get: (p) => p.smoothScrolling,
    set: (s, on) => s.setSmoothScrolling(on),
  },
  {
    labelKey: "settings.stickyScroll",
    get: (p) => p.stickyScroll,
    set: (s, on) => s.setStickyScroll(on),
  },
];

/** The theme list in groups: "auto", then the light themes, then the dark ones. */
export function themeMenuGroups(lightHeading: string, darkHeading: string) {
  const row = (th: EditorThemeInfo) => ({ value: th.id, label: th.label });
  return [
    { options: [row(AUTO_THEME)] },
    { heading: lightHeading, options: LIGHT_THEMES.map(row) },
    { heading: darkHeading, options: DARK_THEMES.map(row) },
  ];
}
