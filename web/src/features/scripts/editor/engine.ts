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

// The language service's worker is the largest piece: it starts loading with the engine, so
// its code is ready by the time the first editor asks for it.
let early: Worker | undefined = new TsWorker();

self.MonacoEnvironment = {
  getWorker(_workerId: string, label: string): Worker {
    if (label !== "typescript" && label !== "javascript") return new EditorWorker();
    const worker = early ?? new TsWorker();
    early = undefined;
    return worker;
  },
};

export const monacoEngine: EditorEngine = { ...api, typescript };
export type { EditorEngine, monaco } from "./engineTypes";

// The wrapper would otherwise fetch the editor from a network; it must take this one, and
// before any editor mounts.
loader.config({ monaco: monacoEngine });
