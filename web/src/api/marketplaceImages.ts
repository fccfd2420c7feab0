// A listing's images. The service names each by its own address, which changes with its
// bytes, and serves it only to signed-in viewers, so the page fetches it with the sign-in and
// shows it as a blob: URL: the window's policy admits connections to the service and blob:
// images. An address of no service of ours (a data: or blob: URL) is shown as it is, and the
// token goes nowhere else.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { apiClient, type ApiClient } from "./client";

/** Apart from the marketplace key: refreshing the lists must not fetch every image again. */
export const marketplaceImageKey = (url: string) => ["marketplace-image", url] as const;

/** How the image at `url` is had: fetched from the service at a path, or shown as it is. */
export function imageSource(
  url: string | null | undefined,
  api: Pick<ApiClient, "servicePath"> = apiClient,
): { fetch: string } | { show: string } | null {
  if (!url) return null;
  const path = api.servicePath(url);
  if (path !== null) return { fetch: path };
  return /^(data|blob):/i.test(url) ? { show: url } : null;
}

const revoking = new WeakSet<QueryClient>();

/** Each image's blob: URL lives as long as its query is cached, and is released with it. */
function releaseWithCache(client: QueryClient): void {
  if (revoking.has(client)) return;
  revoking.add(client);
  client.getQueryCache().subscribe((event) => {
    const { queryKey, state } = event.query;
    if (
      event.type === "removed" &&
      queryKey[0] === "marketplace-image" &&
      typeof state.data === "string"
    )
      URL.revokeObjectURL(state.data);
  });
}

/** A URL the page can show the listing image at `url` by, or null while it loads or when none. */
export function useMarketplaceImage(url: string | null | undefined): string | null {
  const client = useQueryClient();
  releaseWithCache(client);
  const source = imageSource(url);
  const path = source && "fetch" in source ? source.fetch : null;
  const fetched = useQuery({
    queryKey: marketplaceImageKey(url ?? ""),
    queryFn: async () => URL.createObjectURL(await apiClient.getBlob(path!)),
    enabled: path !== null,
    // An address names the same bytes for good.
    staleTime: Infinity,
    gcTime: 5 * 60_000,
  }).data;
  if (source && "show" in source) return source.show;
  return path !== null ? (fetched ?? null) : null;
}
