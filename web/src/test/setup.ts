import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import { initI18n } from "@/i18n";
import { mockColorScheme } from "./colorScheme";

// Waiting for the page, not for a clock: on a busy machine a render can take seconds.
configure({ asyncUtilTimeout: 10_000 });

mockColorScheme("light");

// jsdom measures nothing; the resizable panes only need the observer to exist.
if (typeof window.ResizeObserver === "undefined") {
  window.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  mockColorScheme("light");
});

afterEach(async () => {
  // A toast shown at a test's end is put on screen from a zero-delay timer: let it run while
  // the page still exists, or it fires after the environment is gone ("window is not defined").
  await new Promise((resolve) => setTimeout(resolve, 0));
  cleanup();
  window.localStorage.clear();
});
