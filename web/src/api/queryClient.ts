import { QueryClient } from "@tanstack/react-query";

/** The one query cache of the interface. */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { retry: 1, refetchOnWindowFocus: false, staleTime: 30_000 },
  },
});
