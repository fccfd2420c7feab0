// The marketplace as the pages read and write it on the cloud service: browsing, importing,
// reviews and reports, and the publishing of one's own scripts. One key factory, one query per
// list or item, one mutation per write; the calls go through a replaceable service, so tests
// run the pages against items held in memory.
import { useMutation, useQuery, useQueryClient, keepPreviousData } from "@tanstack/react-query";
import { apiClient, type Pagination, type ScriptRecord } from "./client";
import { scriptKeys } from "./keys";

export type { Pagination } from "./client";

export interface MarketplaceUser {
  name?: string | null;
  profile_picture_url?: string | null;
}

export interface MarketplaceLatestVersion {
  version: string;
  body?: string | null;
  requires_state_wipe?: boolean;
}

export interface MarketplaceItem {
  id: string;
  name: string;
  card_description?: string | null;
  description?: string | null;
  user?: MarketplaceUser | null;
  user_id?: string | null;
  downloads: number;
  average_rating?: string | null;
  total_reviews: number;
  updated_at: string;
  categories: string[];
  tags: string[];
  cover_image_url?: string | null;
  detail_image_url?: string | null;
  latest_version?: MarketplaceLatestVersion | null;
  source_type?: string;
  visible?: boolean;
  internal_hidden?: boolean;
  /** The signed-in user's own review of the item (read with one item only). */
  my_review?: { rating: number; body: string } | null;
}

export interface MarketplaceVersion {
  version: string;
  requires_state_wipe: boolean;
  created_at: string;
  /** What changed, as its author wrote it; empty or absent when nothing was written. */
  notes?: string;
}

export interface NewVersion {
  version: string;
  requires_state_wipe: boolean;
  notes?: string;
}

export interface MarketplaceReview {
  id: string;
  user?: { name?: string | null } | null;
  rating: number;
  body: string;
}

export interface NamedEntry {
  id: string;
  name: string;
}

export interface Moderation {
  scan_failed?: boolean;
  internal_hidden?: boolean;
  internal_needs_review?: boolean;
}

export type SortKey = "downloads" | "rating" | "newest" | "updated";
export const SORT_KEYS: readonly SortKey[] = ["downloads", "rating", "newest", "updated"];
export const DEFAULT_SORT: SortKey = "downloads";

export const ITEMS_PER_PAGE = 20;
export const REVIEWS_PER_PAGE = 10;

export interface ItemsQuery {
  page: number;
  search: string;
  categories: string[];
  tags: string[];
  sort: SortKey;
}

export interface Paged<T> {
  items: T[];
  pagination: Pagination;
}

export interface PublishFields {
  title: string;
  card_description: string;
  description: string;
  tags: string[];
  categories: string[];
}

export interface ListingFields {
  title?: string;
  card_description?: string;
  description?: string;
  visible?: boolean;
}

export type ImageSlot = "cover" | "detail";

export interface MarketplaceService {
  getCategories(): Promise<NamedEntry[]>;
  getTags(): Promise<NamedEntry[]>;
  getItems(query: ItemsQuery): Promise<Paged<MarketplaceItem>>;
  getItem(id: string): Promise<MarketplaceItem>;
  getVersions(id: string): Promise<MarketplaceVersion[]>;
  getReviews(id: string, page: number, limit: number): Promise<Paged<MarketplaceReview>>;
  /** Without a version the latest is imported. */
  importItem(id: string, version?: string): Promise<ScriptRecord>;
  submitReview(id: string, review: { rating: number; body: string }): Promise<unknown>;
  report(id: string, body: string): Promise<unknown>;
  publish(
    scriptId: string,
    fields: PublishFields,
  ): Promise<{ id: string; moderation?: Moderation | null }>;
  uploadImage(itemId: string, slot: ImageSlot, file: Blob): Promise<unknown>;
  deleteImage(itemId: string, slot: ImageSlot): Promise<unknown>;
  pushVersion(scriptId: string, version: NewVersion): Promise<{ moderation?: Moderation | null }>;
  /** Sends only the fields given. */
  updateItem(itemId: string, fields: ListingFields): Promise<unknown>;
  updateFromMarketplace(scriptId: string, version: string): Promise<unknown>;
}

const item = (id: string) => `/marketplace/items/${encodeURIComponent(id)}`;
const script = (id: string) => `/scripts/${encodeURIComponent(id)}`;

export let marketplaceService: MarketplaceService = {
  getCategories: () => apiClient.request("GET", "/marketplace/categories"),
  getTags: () => apiClient.request("GET", "/marketplace/tags"),
  getItems: ({ page, search, categories, tags, sort }) => {
    const q = new URLSearchParams({ page: String(page) });
    if (search) q.set("name", search);
    if (categories.length) q.set("categories", categories.join(","));
    if (tags.length) q.set("tags", tags.join(","));
    if (sort) q.set("sort", sort);
    return apiClient.getPaged<MarketplaceItem[]>(
      "/marketplace/items",
      q,
      ITEMS_PER_PAGE,
      "Failed to fetch marketplace items",
    );
  },
  getItem: (id) => apiClient.request("GET", item(id)),
  getVersions: (id) => apiClient.request("GET", `${item(id)}/versions`),
  getReviews: (id, page, limit) =>
    apiClient.getPaged<MarketplaceReview[]>(
      `${item(id)}/reviews`,
      new URLSearchParams({ page: String(page), items: String(limit) }),
      REVIEWS_PER_PAGE,
      "Failed to fetch reviews",
    ),
  importItem: (id, version) =>
    apiClient.request(
      "POST",
      `${item(id)}/import`,
      version === undefined ? undefined : { version },
    ),
  submitReview: (id, review) => apiClient.request("POST", `${item(id)}/review`, review),
  report: (id, body) => apiClient.request("POST", `${item(id)}/report`, { body }),
  publish: (scriptId, fields) => apiClient.request("POST", `${script(scriptId)}/publish`, fields),
  uploadImage: (itemId, slot, file) => apiClient.upload(`${item(itemId)}/${slot}`, file),
  deleteImage: (itemId, slot) => apiClient.request("DELETE", `${item(itemId)}/${slot}`),
  pushVersion: (scriptId, version) =>
    apiClient.request("POST", `${script(scriptId)}/update-marketplace-item`, version),
  updateItem: (itemId, fields) => apiClient.request("PATCH", item(itemId), fields),
  updateFromMarketplace: (scriptId, version) =>
    apiClient.request("POST", `${script(scriptId)}/update-from-marketplace`, { version }),
};

export function setMarketplaceService(service: MarketplaceService): void {
  marketplaceService = service;
}

export const marketplaceKeys = {
  all: ["marketplace"] as const,
  categories: ["marketplace", "categories"] as const,
  tags: ["marketplace", "tags"] as const,
  items: (query: ItemsQuery) => ["marketplace", "items", query] as const,
  /** The same key the scripts page reads an imported or published item under. */
  item: (id: string) => ["marketplace", "item", id] as const,
  versions: (id: string) => ["marketplace", "versions", id] as const,
  reviews: (id: string, page: number, limit = REVIEWS_PER_PAGE) =>
    ["marketplace", "reviews", id, { page, limit }] as const,
  reviewsOf: (id: string) => ["marketplace", "reviews", id] as const,
};

export const useCategories = () =>
  useQuery({
    queryKey: marketplaceKeys.categories,
    queryFn: () => marketplaceService.getCategories(),
  });

export const useTags = () =>
  useQuery({ queryKey: marketplaceKeys.tags, queryFn: () => marketplaceService.getTags() });

export const useMarketplaceItems = (query: ItemsQuery) =>
  useQuery({
    queryKey: marketplaceKeys.items(query),
    queryFn: () => marketplaceService.getItems(query),
    // Paging keeps the last page's count on screen while the next one loads.
    placeholderData: keepPreviousData,
  });

export const useMarketplaceItem = (id: string | null | undefined) =>
  useQuery({
    queryKey: marketplaceKeys.item(id ?? ""),
    queryFn: () => marketplaceService.getItem(id!),
    enabled: !!id,
  });

export const useMarketplaceVersions = (id: string | null | undefined) =>
  useQuery({
    queryKey: marketplaceKeys.versions(id ?? ""),
    queryFn: () => marketplaceService.getVersions(id!),
    enabled: !!id,
  });

export const useMarketplaceReviews = (id: string, page: number) =>
  useQuery({
    queryKey: marketplaceKeys.reviews(id, page),
    queryFn: () => marketplaceService.getReviews(id, page, REVIEWS_PER_PAGE),
  });

export const useImportScript = () => {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ id, version }: { id: string; version?: string }) =>
      marketplaceService.importItem(id, version),
    onSuccess: () => client.invalidateQueries({ queryKey: scriptKeys.all }),
  });
};

export const useSubmitReview = (id: string) => {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (review: { rating: number; body: string }) =>
      marketplaceService.submitReview(id, review),
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: marketplaceKeys.item(id) }),
        client.invalidateQueries({ queryKey: marketplaceKeys.reviewsOf(id) }),
      ]),
  });
};

export const useReportItem = (id: string) =>
  useMutation({ mutationFn: (body: string) => marketplaceService.report(id, body) });

/** After a change to a listing: everything under the marketplace key and the scripts list. */
function useListingMutation<A, R>(call: (arg: A) => Promise<R>) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: call,
    onSuccess: () => refreshListings(client),
  });
}

export function refreshListings(client: ReturnType<typeof useQueryClient>) {
  return Promise.all([
    client.invalidateQueries({ queryKey: marketplaceKeys.all }),
    client.invalidateQueries({ queryKey: scriptKeys.all }),
  ]);
}

export const usePublishScript = () =>
  useListingMutation(({ scriptId, fields }: { scriptId: string; fields: PublishFields }) =>
    marketplaceService.publish(scriptId, fields),
  );

export const usePushMarketplaceVersion = () =>
  useListingMutation(({ scriptId, version }: { scriptId: string; version: NewVersion }) =>
    marketplaceService.pushVersion(scriptId, version),
  );

export const useUpdateMarketplaceItemMetadata = () =>
  useListingMutation(({ itemId, fields }: { itemId: string; fields: ListingFields }) =>
    marketplaceService.updateItem(itemId, fields),
  );

const useUpload = (slot: ImageSlot) =>
  useListingMutation(({ itemId, file }: { itemId: string; file: Blob }) =>
    marketplaceService.uploadImage(itemId, slot, file),
  );
const useDelete = (slot: ImageSlot) =>
  useListingMutation((itemId: string) => marketplaceService.deleteImage(itemId, slot));

export const useUploadMarketplaceCover = () => useUpload("cover");
export const useDeleteMarketplaceCover = () => useDelete("cover");
export const useUploadMarketplaceDetail = () => useUpload("detail");
export const useDeleteMarketplaceDetail = () => useDelete("detail");

export const useUpdateFromMarketplace = () => {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ scriptId, version }: { scriptId: string; version: string }) =>
      marketplaceService.updateFromMarketplace(scriptId, version),
    onSuccess: () => client.invalidateQueries({ queryKey: scriptKeys.all }),
  });
};
