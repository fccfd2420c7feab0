import { QueryClient, type QueryClientConfig } from "@tanstack/react-query";

/** Every query: one retry after a failed fetch; an answer is fresh for 30 s. */
export const QUERY_DEFAULTS = {
  retry: 1,
  refetchOnWindowFocus: false,
  staleTime: 30_000,
} as const satisfies NonNullable<QueryClientConfig["defaultOptions"]>["queries"];

/** The one query cache of the interface. */
export const queryClient = new QueryClient({ defaultOptions: { queries: QUERY_DEFAULTS } });
