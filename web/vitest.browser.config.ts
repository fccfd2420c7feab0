import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Browser tests: Debian's chromium, driven by playwright-core, against the built page.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    globalSetup: ["tests/browser/globalSetup.ts"],
    // Bounds against a hang, not expectations: on two busy cores a page with the editor took
    // over 30 s to open. Each step waits for what it needs.
    testTimeout: 120_000,
    hookTimeout: 180_000,
    // The same for `expect.poll`, whose own default of 1 s a busy machine outruns.
    expect: { poll: { timeout: 60_000 } },
    // A file per core but one: each is a browser busy with its own page, which takes more than
    // one core at times; on two cores two browsers ran the load past 50 and pages past their
    // bounds, one of them ran it at 8.
    maxWorkers: Math.max(1, availableParallelism() - 1),
  },
});
