// The editor's extra colour themes: fifteen from the monaco-themes collection and One Dark,
// which the collection lacks, written here from that theme's published palette.
import chromeDevtools from "monaco-themes/themes/Chrome DevTools.json";
import cobalt from "monaco-themes/themes/Cobalt.json";
import dracula from "monaco-themes/themes/Dracula.json";
import githubDark from "monaco-themes/themes/GitHub Dark.json";
import githubLight from "monaco-themes/themes/GitHub Light.json";
import monokaiBright from "monaco-themes/themes/Monokai Bright.json";
import monokai from "monaco-themes/themes/Monokai.json";
import nightOwl from "monaco-themes/themes/Night Owl.json";
import nord from "monaco-themes/themes/Nord.json";
import oceanicNext from "monaco-themes/themes/Oceanic Next.json";
import solarizedDark from "monaco-themes/themes/Solarized-dark.json";
import solarizedLight from "monaco-themes/themes/Solarized-light.json";
import tomorrowNight from "monaco-themes/themes/Tomorrow-Night.json";
import tomorrow from "monaco-themes/themes/Tomorrow.json";
import xcodeDefault from "monaco-themes/themes/Xcode_default.json";
import type { EditorEngine } from "./engineTypes";

export interface ThemeData {
  base: "vs" | "vs-dark" | "hc-black";
  inherit: boolean;
  rules: { token: string; foreground?: string; background?: string; fontStyle?: string }[];
  colors: Record<string, string>;
}

export const ONE_DARK: ThemeData = {
  base: "vs-dark",
  inherit: true,
  rules: [
    { token: "", foreground: "abb2bf", background: "282c34" },
    { token: "comment", foreground: "5c6370", fontStyle: "italic" },
    { token: "keyword", foreground: "c678dd" },
    { token: "storage", foreground: "c678dd" },
    { token: "string", foreground: "98c379" },
    { token: "string.escape", foreground: "56b6c2" },
    { token: "regexp", foreground: "56b6c2" },
    { token: "number", foreground: "d19a66" },
    { token: "constant", foreground: "d19a66" },
    { token: "type", foreground: "e5c07b" },
    { token: "type.identifier", foreground: "e5c07b" },
    { token: "identifier", foreground: "e06c75" },
    { token: "variable", foreground: "e06c75" },
    { token: "function", foreground: "61afef" },
    { token: "delimiter", foreground: "abb2bf" },
    { token: "operator", foreground: "56b6c2" },
    { token: "tag", foreground: "e06c75" },
    { token: "attribute.name", foreground: "d19a66" },
  ],
  colors: {
    "editor.background": "#282c34",
    "editor.foreground": "#abb2bf",
    "editorCursor.foreground": "#528bff",
    "editor.lineHighlightBackground": "#2c313c",
    "editor.selectionBackground": "#3e4451",
    "editor.inactiveSelectionBackground": "#3a3f4b",
    "editor.findMatchHighlightBackground": "#42557b",
    "editorLineNumber.foreground": "#495162",
    "editorLineNumber.activeForeground": "#abb2bf",
    "editorIndentGuide.background1": "#3b4048",
    "editorWhitespace.foreground": "#3b4048",
    "editorBracketMatch.border": "#515a6b",
    "editorGutter.background": "#282c34",
    "editorWidget.background": "#21252b",
    "editorSuggestWidget.background": "#21252b",
    "editorSuggestWidget.selectedBackground": "#2c313a",
    "editorHoverWidget.background": "#21252b",
    "scrollbarSlider.background": "#4e566680",
  },
};

/** The sixteen themes defined here, by editor theme id. */
export const EXTRA_THEMES: Readonly<Record<string, ThemeData>> = {
  "github-light": githubLight as ThemeData,
  "solarized-light": solarizedLight as ThemeData,
  "chrome-devtools": chromeDevtools as ThemeData,
  tomorrow: tomorrow as ThemeData,
  "xcode-default": xcodeDefault as ThemeData,
  "one-dark": ONE_DARK,
  dracula: dracula as ThemeData,
  monokai: monokai as ThemeData,
  "monokai-bright": monokaiBright as ThemeData,
  nord: nord as ThemeData,
  "night-owl": nightOwl as ThemeData,
  "github-dark": githubDark as ThemeData,
  "oceanic-next": oceanicNext as ThemeData,
  "solarized-dark": solarizedDark as ThemeData,
  cobalt: cobalt as ThemeData,
  "tomorrow-night": tomorrowNight as ThemeData,
};

let registered = false;

/** Defines the extra themes once per page life; later calls do nothing. */
export function registerThemes(engine: Pick<EditorEngine, "editor">): void {
  if (registered) return;
  registered = true;
  for (const [id, data] of Object.entries(EXTRA_THEMES)) engine.editor.defineTheme(id, data);
}
