// The marketplace of the cloud service held in memory for the pages' tests; every call a spy.
import { vi } from "vitest";
import { ApiError } from "@/api/client";
import type {
  MarketplaceItem,
  MarketplaceService,
  MarketplaceVersion,
  Pagination,
} from "@/api/marketplace";

export const item = (id: string, fields: Partial<MarketplaceItem> = {}): MarketplaceItem => ({
  id,
  name: `Item ${id}`,
  card_description: `About ${id}`,
  description: `# ${id}`,
  user: { name: "ada" },
  user_id: "author",
  downloads: 0,
  average_rating: null,
  total_reviews: 0,
  updated_at: new Date().toISOString(),
  categories: [],
  tags: [],
  cover_image_url: null,
  detail_image_url: null,
  latest_version: { version: "1.0.0", body: "Console.Log(1);" },
  source_type: "Script",
  visible: true,
  ...fields,
});

const onePage = (count: number): Pagination => ({
  current_page: 1,
  page_items: 20,
  total_pages: 1,
  total_count: count,
});

type Spied = { [K in keyof MarketplaceService]: ReturnType<typeof vi.fn<MarketplaceService[K]>> };

export function makeMarketplace(
  items: MarketplaceItem[] = [],
  versions: Record<string, MarketplaceVersion[]> = {},
) {
  const s: Spied & { items: MarketplaceItem[] } = {
    items,
    getCategories: vi.fn(async () =>
      ["Automation", "Games", "Tools", "Utilities"].map((name) => ({ id: name, name })),
    ),
    getTags: vi.fn(async () => ["fast", "mouse"].map((name) => ({ id: name, name }))),
    getItems: vi.fn(async () => ({
      items: structuredClone(s.items),
      pagination: onePage(s.items.length),
    })),
    getItem: vi.fn(async (id: string) => {
      const found = s.items.find((i) => i.id === id);
      if (!found) throw new ApiError(404, "Not found");
      return structuredClone(found);
    }),
    getVersions: vi.fn(async (id: string) => structuredClone(versions[id] ?? [])),
    getReviews: vi.fn(async () => ({ items: [], pagination: onePage(0) })),
    importItem: vi.fn(async () => ({
      id: "imported-1",
      name: "x",
      body: "",
      enabled: false,
      state: null,
    })),
    // As the service does: the reviewer's item then carries the review.
    submitReview: vi.fn(async (id: string, review: { rating: number; body: string }) => {
      const found = s.items.find((i) => i.id === id);
      if (found) found.my_review = { ...review };
      return undefined;
    }),
    report: vi.fn(async () => undefined),
    publish: vi.fn(async () => ({ id: "new-item", moderation: null })),
    uploadImage: vi.fn(async () => ({})),
    deleteImage: vi.fn(async () => ({})),
    pushVersion: vi.fn(async () => ({ moderation: null })),
    updateItem: vi.fn(async () => undefined),
    // The service answers the script as it now holds it.
    updateFromMarketplace: vi.fn(async (scriptId: string, version: string) => ({
      id: scriptId,
      body: `// version ${version}`,
      state: null,
    })),
  };
  return s;
}
