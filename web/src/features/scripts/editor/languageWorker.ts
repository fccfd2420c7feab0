// The language service's worker is the largest piece of the editor. The pages that show an
// editor start it as they begin loading the editor, so its code downloads and compiles while
// the editor's own module does; the engine then takes that worker for the first editor.
import TsWorker from "monaco-editor/language/typescript/ts.worker.js?worker";

let early: Worker | undefined;
let started = false;

/**
 * Starts the worker once per page: after the service took it, a later start (another visit of
 * the editor page) must not compile a second one that nobody uses.
 */
export function startLanguageWorker(): void {
  // Where there are no workers (tests' pages) there is no language service to start.
  if (typeof Worker === "undefined" || started) return;
  started = true;
  early = new TsWorker();
}

/** The worker started early, once; a new one after that (the service replaced its worker). */
export function takeLanguageWorker(): Worker {
  const worker = early ?? new TsWorker();
  early = undefined;
  started = true;
  return worker;
}
