// The start's hook for the editor: once the application has painted and the page is idle,
// the editor's code loads and its language service gets ready, so opening a script finds
// them warm. Nothing of the editor loads before the first paint.
import { hasBridge } from "@/bridge";

/** How long an idle moment may be waited for after the first paint. */
const IDLE_TIMEOUT_MS = 3000;

let scheduled: Promise<void> | undefined;

/** Resolves once the warm-up ran (or was left out: no core, no workers). */
export function warmEditorWhenIdle(): Promise<void> {
  if (!hasBridge() || typeof Worker === "undefined") return Promise.resolve();
  scheduled ??= new Promise<void>((resolve) => afterFirstPaint(() => whenIdle(resolve))).then(
    async () => {
      // The worker compiles while the editor's module loads, as when a page opens the editor.
      const editor = import("./ScriptEditor");
      (await import("./languageWorker")).startLanguageWorker();
      await editor;
      await (await import("./warmup")).warmEditor();
    },
  );
  return scheduled.catch((err: unknown) => console.debug("editor warm-up stopped:", err));
}

function afterFirstPaint(run: () => void): void {
  if (
    typeof PerformanceObserver !== "undefined" &&
    PerformanceObserver.supportedEntryTypes?.includes("paint")
  ) {
    const observer = new PerformanceObserver((list) => {
      if (list.getEntriesByName("first-contentful-paint").length === 0) return;
      observer.disconnect();
      run();
    });
    observer.observe({ type: "paint", buffered: true });
    return;
  }
  // Without paint timing: two frames after the page's load, the first one has been shown.
  const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(run)));
  if (document.readyState === "complete") frames();
  else addEventListener("load", frames, { once: true });
}

function whenIdle(run: () => void): void {
  if (typeof requestIdleCallback === "function") {
    requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
  } else {
    setTimeout(run, 200);
  }
}
