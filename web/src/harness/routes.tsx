import type { RouteObject } from "react-router";

/** The script editor alone, and the assistant's edit tools over it. */
export const harnessRoutes: RouteObject[] = [
  {
    path: "/editor-harness",
    lazy: async () => ({
      Component: (await import("@/features/scripts/editor/EditorHarness")).EditorHarness,
    }),
  },
  {
    path: "/assistant-edits-harness",
    lazy: async () => ({
      Component: (await import("@/features/assistant/edits/EditsHarness")).EditsHarness,
    }),
  },
];
