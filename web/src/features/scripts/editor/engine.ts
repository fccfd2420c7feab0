// The code editor, bundled: the editor, its workers and the icon font come from the
// application's own assets. Importing this module is what loads the editor, so only the
// lazily loaded editor views import it.
import { loader } from "@monaco-editor/react";
import * as api from "monaco-editor/editor/editor.api.js";
import "monaco-editor/features/register.all.js";
import "monaco-editor/languages/definitions/javascript/register.js";
import * as typescript from "monaco-editor/languages/features/typescript/register.js";
import EditorWorker from "monaco-editor/editor/editor.worker.js?worker";
import TsWorker from "monaco-editor/language/typescript/ts.worker.js?worker";
import type { EditorEngine } from "./engineTypes";

declare global {
  interface Window {
    MonacoEnvironment?: { getWorker(workerId: string, label: string): Worker };
  }
}

self.MonacoEnvironment = {
  getWorker(_workerId: string, label: string): Worker {
    return label === "typescript" || label === "javascript" ? new TsWorker() : new EditorWorker();
  },
};

export const monacoEngine: EditorEngine = { ...api, typescript };
export type { EditorEngine, monaco } from "./engineTypes";

// The wrapper would otherwise fetch the editor from a network; it must take this one, and
// before any editor mounts.
loader.config({ monaco: monacoEngine });
