import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach } from "vitest";
import { initI18n } from "@/i18n";
import { mockColorScheme } from "./colorScheme";

mockColorScheme("light");

beforeAll(async () => {
  await initI18n();
});

beforeEach(() => {
  mockColorScheme("light");
});

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
