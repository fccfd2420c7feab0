// Readies the editor before a page needs it: the engine, the worker with the standard
// libraries and the script declarations, and one request, so the worker has parsed them all
// by the time a page shows an editor and asks for completion; then one editor out of sight,
// so the engine's services exist and its code has run once when the real one opens.
import { apiDeclarationsQuery } from "@/api/apiDeclarations";
import { queryClient } from "@/api/queryClient";
import { monacoEngine } from "./engine";
import { getEditorOptions, resolveAutoTheme, useEditorPrefsStore } from "@/stores/editorPrefs";
import { useThemeStore } from "@/stores/theme";
import { configureEditorDefaults } from "./languageService";
import { registerThemes } from "./themes";

/** A model of its own, removed afterwards so its text never reaches a script's completion. */
const WARMUP_FILE = "file:///__editor_warmup__.js";

type Model = ReturnType<typeof monacoEngine.editor.createModel>;

let prepared: Promise<void> | undefined;
let warmed: Promise<void> | undefined;

/** Once per page; resolves when the service has answered (or could not be readied). */
export function prepareLanguageService(): Promise<void> {
  prepared ??= withWarmupModel(askService).catch((err: unknown) => {
    // The editor starts the service itself when it mounts: nothing is lost but time.
    console.debug("editor warm-up stopped:", err);
  });
  return prepared;
}

/** The service, then one editor out of sight unless a page shows one already. */
export function warmEditor(): Promise<void> {
  warmed ??= prepareLanguageService().then(async () => {
    if (monacoEngine.editor.getEditors().length > 0) return;
    await withWarmupModel(editorOutOfSight).catch((err: unknown) => {
      console.debug("editor warm-up stopped:", err);
    });
  });
  return warmed;
}

async function withWarmupModel(task: (model: Model) => Promise<void>): Promise<void> {
  const { editor, Uri } = monacoEngine;
  const uri = Uri.parse(WARMUP_FILE);
  const model = editor.getModel(uri) ?? editor.createModel("", "javascript", uri);
  try {
    await task(model);
  } finally {
    model.dispose();
  }
}

async function askService(model: Model): Promise<void> {
  const declarations = await queryClient.fetchQuery(apiDeclarationsQuery).catch(() => undefined);
  // An editor that mounted meanwhile configured the same text; a later text replaces this.
  configureEditorDefaults(monacoEngine, declarations ?? "");
  const worker = await (await javascriptService(monacoEngine.typescript))(model.uri);
  await worker.getCompletionsAtPosition(model.uri.toString(), 0);
}

/** Shows the model in an editor off screen for a frame, with the user's options and theme. */
async function editorOutOfSight(model: Model): Promise<void> {
  const host = document.createElement("div");
  host.setAttribute("aria-hidden", "true");
  host.inert = true;
  host.style.cssText = "position:fixed;left:-10000px;top:0;width:600px;height:300px;";
  document.body.append(host);
  registerThemes(monacoEngine);
  const prefs = useEditorPrefsStore.getState();
  const editor = monacoEngine.editor.create(host, {
    ...getEditorOptions(prefs),
    model,
    theme: resolveAutoTheme(prefs.editorTheme, useThemeStore.getState().resolvedTheme),
  });
  try {
    // A hidden page draws no frames: the timer ends the wait there.
    await new Promise<void>((resolve) => {
      requestAnimationFrame(() => resolve());
      setTimeout(resolve, 100);
    });
  } finally {
    editor.dispose();
    host.remove();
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
