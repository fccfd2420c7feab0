/** Debian's chromium, driven by playwright-core (CHROMIUM_PATH names another). */
export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";

/**
 * The bound of a page's waits (as vitest.browser.config.ts bounds the run's other waits), not
 * Playwright's 30 s: with every core busy, the editor's code alone took 25 s to load.
 */
export const PAGE_WAIT_MS = 60_000;
