import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { Toaster } from "sonner";
import { vi } from "vitest";
import { apiClient } from "@/api/client";
import { routes } from "@/app/routes";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAppStore } from "@/stores/app";

/**
 * Signs the page in for a test of a page behind the guard: a held token, a user from the
 * service, and no push of the records to the core at sign-in (the tests watch the pages').
 */
function signInForTest() {
  apiClient.setToken("test-token");
  vi.spyOn(apiClient, "getMe").mockResolvedValue({
    id: "u1",
    email: "user@example.test",
    created_at: "2026-01-01T00:00:00Z",
  });
  const quiet = async () => {};
  useAppStore.setState({
    syncMacrosToCore: quiet,
    syncProfilesToCore: async () => false,
    startEnabledScripts: quiet,
  });
}

/** Renders the application's routes at a path, with a fresh query cache. */
export function renderRoute(path: string) {
  signInForTest();
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  const queryClient = new QueryClient({
    defaultOptions: { queries: { retry: false }, mutations: { retry: false } },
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
