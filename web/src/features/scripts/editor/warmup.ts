// Readies the editor's language service before an editor needs it: the engine, the worker
// with the standard libraries and the script declarations, and one request, so the worker
// has parsed them all by the time a page shows an editor and asks for completion.
import { apiDeclarationsQuery } from "@/api/apiDeclarations";
import { queryClient } from "@/api/queryClient";
import { monacoEngine } from "./engine";
import { configureEditorDefaults } from "./languageService";

/** A model of its own, removed afterwards so its text never reaches a script's completion. */
const WARMUP_FILE = "file:///__editor_warmup__.js";

let prepared: Promise<void> | undefined;

/** Once per page; resolves when the service has answered (or could not be readied). */
export function prepareLanguageService(): Promise<void> {
  prepared ??= warm().catch((err: unknown) => {
    // The editor starts the service itself when it mounts: nothing is lost but time.
    console.debug("editor warm-up stopped:", err);
  });
  return prepared;
}

async function warm(): Promise<void> {
  const declarations = await queryClient.fetchQuery(apiDeclarationsQuery).catch(() => undefined);
  // An editor that mounted meanwhile configured the same text; a later text replaces this.
  configureEditorDefaults(monacoEngine, declarations ?? "");
  const { editor, Uri, typescript } = monacoEngine;
  const uri = Uri.parse(WARMUP_FILE);
  const model = editor.getModel(uri) ?? editor.createModel("", "javascript", uri);
  try {
    const worker = await (await javascriptService(typescript))(uri);
    await worker.getCompletionsAtPosition(uri.toString(), 0);
  } finally {
    model.dispose();
  }
}

/** The service's worker getter; the language registers a moment after its first model. */
async function javascriptService(ts: typeof monacoEngine.typescript) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await ts.getJavaScriptWorker();
    } catch (err) {
      if (attempt >= 50) throw err;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
}
