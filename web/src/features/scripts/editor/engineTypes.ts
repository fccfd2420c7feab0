// The types of the editor engine, without loading it.
import type * as api from "monaco-editor/editor/editor.api.js";
import type * as typescript from "monaco-editor/languages/features/typescript/register.js";

/** The editor engine's namespace: the editor API and its ECMAScript language service. */
export type EditorEngine = typeof api & { typescript: typeof typescript };
export type { api as monaco };
