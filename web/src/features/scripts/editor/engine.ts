// The code editor, bundled: the editor, its workers and the icon font come from the
// application's own assets. Importing this module is what loads the editor, so only the
// lazily loaded editor views import it.
import { loader } from "@monaco-editor/react";
import * as api from "monaco-editor/editor/editor.api.js";
import "monaco-editor/features/register.all.js";
import "monaco-editor/languages/definitions/javascript/register.js";
import * as typescript from "monaco-editor/languages/features/typescript/register.js";
import EditorWorker from "monaco-editor/editor/editor.worker.js?worker";
import type { EditorEngine } from "./engineTypes";
import { startLanguageWorker, takeLanguageWorker } from "./languageWorker";

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

// Started with the engine at the latest, when no page started it before.
startLanguageWorker();

self.MonacoEnvironment = {
  getWorker(_workerId: string, label: string): Worker {
    if (label !== "typescript" && label !== "javascript") return new EditorWorker();
    return takeLanguageWorker();
  },
};

export const monacoEngine: EditorEngine = { ...api, typescript };
export type { EditorEngine, monaco } from "./engineTypes";

// The wrapper would otherwise fetch the editor from a network; it must take this one, and
// before any editor mounts.
loader.config({ monaco: monacoEngine });
