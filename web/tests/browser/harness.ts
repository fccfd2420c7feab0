// Opens the built page in Debian's chromium with the fake bridge in place of the shell.
import { afterAll, beforeAll, inject } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { CHROMIUM, PAGE_WAIT_MS } from "./chromium";

export interface OpenOptions {
  scheme?: "light" | "dark";
  /** Local-storage values set before the page's first script runs. */
  storage?: Record<string, string>;
  /** Called on the context before the page loads (routes, init scripts). */
  prepare?: (context: BrowserContext) => Promise<unknown>;
  width?: number;
  height?: number;
  /**
   * Answers of the cloud service, by path ("/profiles"); every other call gets 404. The page
   * is signed in to it: the fake core holds a token and "/me" answers a user.
   */
  service?: Record<string, unknown>;
  /** Talks to the real local service of the run instead, signed out. */
  realService?: boolean;
  /** Leaves the fake core out: the page is as it would be in a window without the core. */
  noBridge?: boolean;
  /** Opens the test pages' build (the editor alone, the assistant's edit tools). */
  harness?: boolean;
  /**
   * Keeps the script editor's code out of the page (the file's default from `withBrowser`):
   * the warm-up every start runs after its first paint then ends at once instead of loading
   * the editor and compiling its language service, which costs a page that never shows an
   * editor seconds of processor time. A page that needs that code (a script's page, even on
   * its overview; a marketplace item's page) fails to load it: the test then says so.
   */
  withoutEditor?: boolean;
}

/**
 * The built chunks of the editor, its engine and its workers; their style sheets still load,
 * so a page looks as it does once the warm-up has run.
 */
export const EDITOR_CODE =
  /\/assets\/(ScriptEditor|languageWorker|warmup|themes|tsMode|editor\.worker|ts\.worker)-[\w-]+\.js$/;

const CANNED_USER = { id: "u1", email: "user@example.test", created_at: "2026-01-01T00:00:00Z" };

/** A signed-in account with only its global profile. */
export const ONE_GLOBAL_PROFILE: Record<string, unknown> = {
  "/profiles": [{ id: "global", name: "Default", file_path: null, mappings: [] }],
  "/macros": [],
};

let browser: Browser | undefined;
const contexts: BrowserContext[] = [];
let fileDefaults: Pick<OpenOptions, "withoutEditor"> = {};

/** Starts one browser for the test file; `defaults` apply to each of its pages. */
export function withBrowser(defaults: Pick<OpenOptions, "withoutEditor"> = {}): void {
  beforeAll(async () => {
    fileDefaults = defaults;
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
    });
  });
  afterAll(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
    await browser?.close();
  });
}

export async function openPage(hashPath: string, opened: OpenOptions = {}): Promise<Page> {
  if (!browser) throw new Error("withBrowser() first");
  const options = { ...fileDefaults, ...opened };
  const base = inject(options.harness ? "harnessUrl" : "baseUrl");
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1100, height: options.height ?? 700 },
    colorScheme: options.scheme ?? "light",
    deviceScaleFactor: 1,
  });
  contexts.push(context);
  context.setDefaultTimeout(PAGE_WAIT_MS);
  if (options.storage) {
    await context.addInitScript((values: Record<string, string>) => {
      for (const [k, v] of Object.entries(values)) window.localStorage.setItem(k, v);
    }, options.storage);
  }
  if (!options.noBridge) {
    // The built page takes the fake core only when a test installs it before the page runs.
    await context.addInitScript(() => {
      window.__quorvanelFakeSetup ??= () => {};
    });
  }
  if (options.realService) {
    // "Local Dev" is the service of this run.
    await context.addInitScript((url: string) => {
      window.__quorvanelDevServerUrl = url;
    }, inject("serviceUrl"));
  } else if (!options.noBridge) {
    await cannedService(context, base, options.service ?? ONE_GLOBAL_PROFILE);
  }
  if (options.withoutEditor) await context.route(EDITOR_CODE, (route) => route.abort());
  await options.prepare?.(context);
  const page = await context.newPage();
  await page.goto(`${base}/#${hashPath}`);
  return page;
}

async function cannedService(
  context: BrowserContext,
  base: string,
  answers: Record<string, unknown>,
) {
  await context.addInitScript(() => {
    window.__quorvanelFakeSetup = (fake) => fake.handle("get_auth_token", () => "canned-token");
  });
  const service: Record<string, unknown> = { "/me": CANNED_USER, ...answers };
  // Nothing leaves the machine: calls to the cloud service are answered here.
  await context.route(
    (url) => !url.href.startsWith(base),
    (route) => {
      const path = new URL(route.request().url()).pathname;
      if (route.request().method() === "GET" && path in service) {
        return route.fulfill({ json: service[path] });
      }
      return route.fulfill({ status: 404, json: { errors: [{ detail: "Not found" }] } });
    },
  );
}

/** Waits for the first render of the frame. */
export async function waitForFrame(page: Page): Promise<void> {
  await page.getByTestId("title-bar").waitFor();
}

/** The commands the page sent to the fake bridge so far. */
export function commands(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__quorvanelFake?.commands() ?? []);
}
