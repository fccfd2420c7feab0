// The browsing state of the marketplace list and its form in the address.
import { DEFAULT_SORT, SORT_KEYS, type SortKey } from "@/api/marketplace";

export interface ListFilters {
  search: string;
  categories: string[];
  tags: string[];
  sort: SortKey;
}

const names = (raw: string | null) =>
  (raw ?? "")
    .split(",")
    .map((n) => n.trim())
    .filter((n) => n !== "");

/** Absent keys give an empty search, no categories or tags, and the default sort. */
export function filtersFromQuery(params: URLSearchParams): ListFilters {
  const sort = params.get("sort");
  return {
    search: params.get("search") ?? "",
    categories: names(params.get("categories")),
    tags: names(params.get("tags")),
    sort: SORT_KEYS.includes(sort as SortKey) ? (sort as SortKey) : DEFAULT_SORT,
  };
}

/** The address query of the state: only what is set, and the sort only when not the default. */
export function queryFromFilters(f: ListFilters): string {
  const q = new URLSearchParams();
  if (f.search) q.set("search", f.search);
  if (f.categories.length) q.set("categories", f.categories.join(","));
  if (f.tags.length) q.set("tags", f.tags.join(","));
  if (f.sort !== DEFAULT_SORT) q.set("sort", f.sort);
  return q.toString().replace(/%2C/gi, ",");
}

export const toggled = (list: string[], name: string) =>
  list.includes(name) ? list.filter((n) => n !== name) : [...list, name];
