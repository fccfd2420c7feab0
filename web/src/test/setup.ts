import "./sharedWorker";
import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, vi } from "vitest";
import { resetServiceStatus } from "@/api/serviceStatus";
import { initI18n } from "@/i18n";
import { mockColorScheme } from "./colorScheme";

// Waiting for the page, not for a clock: on a busy machine a render can take seconds.
configure({ asyncUtilTimeout: 10_000 });

mockColorScheme("light");

// The page fetches the assistant's parser from the site root, which a test has not: a panel
// mounted in a test loads it from the installed packages instead.
vi.mock("@/features/assistant/engine/structure", async (importOriginal) => {
  type Structure = typeof import("@/features/assistant/engine/structure");
  const real = await importOriginal<Structure>();
  const { bundledParserModules } =
    await import("@/features/assistant/engine/testing/parserModules");
  const initScriptParser: Structure["initScriptParser"] = async (locations) =>
    real.initScriptParser(locations ?? (await bundledParserModules()));
  return { ...real, initScriptParser };
});

// Menus (Radix) scroll their chosen item into view and capture the pointer; jsdom has neither.
Element.prototype.scrollIntoView ??= () => {};
Element.prototype.hasPointerCapture ??= () => false;
Element.prototype.releasePointerCapture ??= () => {};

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
  // A call of an earlier test that reached no service leaves the interface offline.
  resetServiceStatus();
});

afterEach(async () => {
  // A toast shown at a test's end is put on screen from a zero-delay timer: let it run while
  // the page still exists, or it fires after the environment is gone ("window is not defined").
  await new Promise((resolve) => setTimeout(resolve, 0));
  cleanup();
  window.localStorage.clear();
});
