// Opens the script editor's harness page with nothing reachable beyond this machine.
import type { BrowserContext, Page } from "playwright-core";
import { inject } from "vitest";
import type { EditorHarnessSetup } from "../../src/features/scripts/editor/harnessTypes";
import { openPage, type OpenOptions } from "./harness";

/** A small slice of the core's declarations: enough to show completion comes from them. */
export const DECLARATIONS = `interface KeyboardApi {
  /** Types the text as key presses. */
  TypeText(text: string): void;
  /** Presses and releases a key. */
  Press(key: string): void;
}
declare const Keyboard: KeyboardApi;
`;

export interface EditorPage {
  page: Page;
  /** Every request that tried to leave the loopback host. */
  offHost: string[];
}

export interface EditorOpenOptions extends OpenOptions {
  setup?: EditorHarnessSetup;
  declarations?: string;
  /** Answers of get_script_logs, by script id. */
  logs?: Record<string, unknown[]>;
  /**
   * Keeps the language service's worker from loading, for a test of what does not need it
   * (drafts, output, preferences): compiling its libraries is most of a page's work.
   */
  withoutLanguageService?: boolean;
}

function loopback(url: URL): boolean {
  return ["127.0.0.1", "localhost", "[::1]"].includes(url.hostname);
}

export async function openEditor(options: EditorOpenOptions = {}): Promise<EditorPage> {
  const offHost: string[] = [];
  const page = await openPage("/editor-harness", {
    ...options,
    harness: true,
    prepare: async (ctx) => {
      // Nothing may come from a network: every non-loopback request is aborted and noted.
      await ctx.route(
        (url) =>
          !loopback(url) && !url.protocol.startsWith("blob") && !url.protocol.startsWith("data"),
        (route) => {
          offHost.push(route.request().url());
          return route.abort();
        },
      );
      if (options.withoutLanguageService) {
        await ctx.route(/\/assets\/ts\.worker-[\w-]+\.js$/, (route) => route.abort());
      }
      await ctx.addInitScript(
        ({ setup, declarations, logs }) => {
          window.__qvEditorHarness = setup;
          window.__quorvanelFakeSetup = (fake) => {
            fake.handle("get_auth_token", () => "canned-token");
            fake.handle("get_api_type_definitions", () => declarations);
            fake.handle("get_script_logs", ({ scriptId }) => (logs[scriptId] ?? []) as never);
          };
        },
        {
          setup: options.setup ?? {},
          declarations: options.declarations ?? DECLARATIONS,
          logs: options.logs ?? {},
        },
      );
      await options.prepare?.(ctx);
    },
  });
  return { page, offHost };
}

/** Waits until the editor exists and its handle is published. */
export async function editorReady(page: Page): Promise<void> {
  await page.waitForFunction(() => window.__qvEditor?.getEditorModel() != null);
}

/**
 * Waits until the editor has coloured `word`: the tokenizer colours lines in the background, and
 * a busy machine draws the last lines in the default colour first.
 */
export async function tokenized(page: Page, word: string): Promise<void> {
  await page.waitForFunction(
    (w) =>
      [...document.querySelectorAll(".monaco-editor .view-line span span")].some(
        (s) => s.textContent === w && !s.classList.contains("mtk1"),
      ),
    word,
  );
}

/**
 * Hides the editor's scroll bars for a picture: they show for a moment after the pointer or the
 * layout moves and fade on a timer of their own, so a picture would catch them or not by chance.
 */
export async function hideEditorScrollbars(page: Page): Promise<void> {
  await page.addStyleTag({
    content: ".monaco-editor .scrollbar { visibility: hidden !important; }",
  });
}

/** The base URL of the page under test. */
export const base = () => inject("baseUrl");

/** Notes when the page starts each worker; the language service's is the costly one. */
export async function noteWorkers(ctx: BrowserContext): Promise<void> {
  await ctx.addInitScript(() => {
    const Base = window.Worker;
    const started: { url: string; at: number }[] = [];
    (window as unknown as { __qvWorkers: typeof started }).__qvWorkers = started;
    window.Worker = class extends Base {
      constructor(url: string | URL, options?: WorkerOptions) {
        super(url, options);
        started.push({ url: String(url), at: performance.now() });
      }
    };
  });
}

/** When the page started a language service worker, on the page's clock. */
export function languageWorkerStarts(page: Page): Promise<number[]> {
  return page.evaluate(() =>
    (window as unknown as { __qvWorkers: { url: string; at: number }[] }).__qvWorkers
      .filter((w) => w.url.includes("ts.worker"))
      .map((w) => w.at),
  );
}
