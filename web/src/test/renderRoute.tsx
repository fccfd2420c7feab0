import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { Toaster } from "sonner";
import { vi } from "vitest";
import { apiClient, type UserRecord } from "@/api/client";
import { QUERY_DEFAULTS } from "@/api/queryClient";
import { routes } from "@/app/routes";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAuthStore } from "@/features/auth/authStore";
import { useAppStore } from "@/stores/app";
// The pages the routes load on demand, loaded with the test file: a test's first render then
// waits for no module to compile, which on a busy machine takes longer than the test waits.
import "@/features/auth/LoginPage";
import "@/features/macros/EditMacroPage";
import "@/features/macros/ProfileCardGrid";
import "@/features/profiles/ProfilesLayoutPage";
import "@/features/scripts/ScriptsPage";
import "@/features/settings/SettingsPage";

export const TEST_USER: UserRecord = {
  id: "u1",
  email: "user@example.test",
  created_at: "2026-01-01T00:00:00Z",
};

export interface RenderRouteOptions {
  /**
   * "user" (the default): the page opens signed in with no stored token, so the guard's
   * restore pushes nothing and the only pushes to the core are the pages' own. "restore":
   * the core holds a token and the guard signs in as at a start, pushing the records.
   */
  signIn?: "user" | "restore";
}

function signInForTest(mode: "user" | "restore") {
  if (mode === "restore") {
    apiClient.setToken("test-token");
    vi.spyOn(apiClient, "getMe").mockResolvedValue(TEST_USER);
    vi.spyOn(apiClient, "getScripts").mockResolvedValue([]);
    return;
  }
  apiClient.setToken(null);
  useAuthStore.getState().setUser(TEST_USER);
}

/**
 * Renders the application's routes at a path, with a fresh query cache of the application's
 * own defaults (freshness and retry), only without the wait before the retry.
 */
export function renderRoute(path: string, { signIn = "user" }: RenderRouteOptions = {}) {
  // The application's own store: its sync actions read the records service of the test.
  useAppStore.setState(useAppStore.getInitialState());
  signInForTest(signIn);
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  const queryClient = new QueryClient({
    defaultOptions: { queries: { ...QUERY_DEFAULTS, retryDelay: 0 } },
  });
  const view = render(
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <RouterProvider router={router} />
        <Toaster />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return { ...view, router, queryClient };
}
