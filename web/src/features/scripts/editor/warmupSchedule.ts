// The start's hook for the editor: once the application has painted, the page has rendered
// what it reads and a script page is likely (the pointer or the focus on its entry, or the
// page left quiet a while), the editor's code loads and its language service gets ready, so
// opening a script finds them warm. Nothing of the editor loads before that: its 12 MB of
// code and its worker would compete with the page's own first render.
import { queryClient } from "@/api/queryClient";
import { hasBridge } from "@/bridge";

/** How long the page stays without reads or writes before the editor loads unasked. */
export const QUIET_MS = 2000;
/** How long an idle moment may be waited for once the warm-up may start. */
const IDLE_TIMEOUT_MS = 3000;

let scheduled: Promise<void> | undefined;
let markLikely: () => void = () => {};
const likely = new Promise<void>((resolve) => (markLikely = resolve));

let markRendered: () => void = () => {};
const rendered = new Promise<void>((resolve) => (markRendered = resolve));

/** The first page has rendered (its code has arrived): the quiet time counts from here. */
export function pageRendered(): void {
  markRendered();
}

/** A script page is likely soon (its entry is pointed at or focused): warm up without waiting. */
export function scriptPageLikely(): void {
  markLikely();
}

/** Resolves once the warm-up ran (or was left out: no core, no workers). */
export function warmEditorWhenIdle(): Promise<void> {
  if (!hasBridge() || typeof Worker === "undefined") return Promise.resolve();
  scheduled ??= new Promise<void>((resolve) =>
    afterFirstPaint(
      () => void Promise.race([likely, rendered.then(quietPage)]).then(() => whenIdle(resolve)),
    ),
  ).then(async () => {
    // The worker compiles while the editor's module loads, as when a page opens the editor.
    const editor = import("./ScriptEditor");
    (await import("./languageWorker")).startLanguageWorker();
    await editor;
    await (await import("./warmup")).warmEditor();
  });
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

/** Resolves once no read or write of the page has run for `QUIET_MS`. */
function quietPage(): Promise<void> {
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const busy = () => queryClient.isFetching() > 0 || queryClient.isMutating() > 0;
    const stop = () => {
      clearTimeout(timer);
      offQueries();
      offMutations();
      offInput();
    };
    const check = () => {
      clearTimeout(timer);
      if (busy()) return;
      timer = setTimeout(() => {
        if (busy()) return;
        stop();
        resolve();
      }, QUIET_MS);
    };
    const offQueries = queryClient.getQueryCache().subscribe(check);
    const offMutations = queryClient.getMutationCache().subscribe(check);
    // The user scrolling or typing is not a quiet page either: the editor's code would
    // take the frames away from them.
    const input = ["scroll", "wheel", "pointerdown", "keydown"] as const;
    for (const type of input) addEventListener(type, check, { capture: true, passive: true });
    const offInput = () => {
      for (const type of input) removeEventListener(type, check, { capture: true });
    };
    check();
    void likely.then(stop);
  });
}

function whenIdle(run: () => void): void {
  if (typeof requestIdleCallback === "function") {
    requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
  } else {
    setTimeout(run, 200);
  }
}
