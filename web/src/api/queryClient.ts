import { QueryClient, type QueryClientConfig } from "@tanstack/react-query";
import { isUnreachable, onServiceReturn } from "./serviceStatus";

/**
 * Every query: one retry after a failed fetch (none while the service does not answer: the
 * offline state shows at once); an answer is fresh for 30 s.
 */
export const QUERY_DEFAULTS = {
  retry: (failures: number, error: unknown) => failures < 1 && !isUnreachable(error),
  refetchOnWindowFocus: false,
  staleTime: 30_000,
} as const satisfies NonNullable<QueryClientConfig["defaultOptions"]>["queries"];

/** The one query cache of the interface. */
export const queryClient = new QueryClient({ defaultOptions: { queries: QUERY_DEFAULTS } });

// What failed while the service was away is read again; the pages in view at once.
onServiceReturn(() => queryClient.invalidateQueries());
