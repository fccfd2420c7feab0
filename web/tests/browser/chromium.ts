/** Debian's chromium, driven by playwright-core (CHROMIUM_PATH names another). */
export const CHROMIUM = process.env.CHROMIUM_PATH ?? "/usr/bin/chromium";
