import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { mockColorScheme } from "./colorScheme";

beforeEach(() => {
  mockColorScheme("light");
});

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
