import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import { initI18n } from "@/i18n";
import { mockColorScheme } from "./colorScheme";

// Waiting for the page, not for a clock: on a busy machine a render can take seconds.
configure({ asyncUtilTimeout: 10_000 });

mockColorScheme("light");

beforeAll(async () => {
  await initI18n();
});

// Waits for what a page shows are bounded by readiness, not by speed: a busy machine may take
// well over the default second to render a route.
configure({ asyncUtilTimeout: 5000 });

beforeEach(() => {
  mockColorScheme("light");
});

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
