// The marketplace: search, sort and filters on the left; the grid of items or one item's page
// on the right. The browsing state lives here, so going to an item and back keeps it.
import { ChevronDown, Search, X } from "lucide-react";
import { useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  matchPath,
  Outlet,
  UNSAFE_DataRouterContext,
  useLocation,
  useMatch,
  useNavigate,
} from "react-router";
import {
  SORT_KEYS,
  useCategories,
  useMarketplaceItems,
  useTags,
  type ItemsQuery,
  type SortKey,
} from "@/api/marketplace";
import { MasterDetailLayout } from "@/components/MasterDetailLayout";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { SelectMenu } from "@/components/ui/select-menu";
import { cn } from "@/lib/cn";
import { filtersFromQuery, queryFromFilters, toggled, type ListFilters } from "./listState";
import type { MarketplaceOutlet } from "./outlet";
import "./marketplace.css";

export { MarketplaceGridPage } from "./MarketplaceGridPage";
export { MarketplaceItemPage } from "./MarketplaceItemPage";

/** The wait after the last keystroke before a search is sent. */
export const SEARCH_DEBOUNCE_MS = 300;

export { useMarketplaceOutlet, type MarketplaceOutlet } from "./outlet";

function useListState() {
  const location = useLocation();
  const navigate = useNavigate();
  const router = useContext(UNSAFE_DataRouterContext)?.router;
  const onGrid = useMatch("/marketplace") !== null;
  const [filters, setFilters] = useState<ListFilters>(() =>
    filtersFromQuery(new URLSearchParams(location.search)),
  );
  const [typed, setTyped] = useState(filters.search);
  const [page, setPage] = useState(1);

  // An address that brings a query of its own (a badge on an item page) sets the state; one
  // without a query (a card, "Back to marketplace") leaves it.
  const [seen, setSeen] = useState(location.search);
  if (location.search !== seen) {
    setSeen(location.search);
    const arrived = new URLSearchParams(location.search);
    if (arrived.toString() !== "") {
      const next = filtersFromQuery(arrived);
      if (queryFromFilters(next) !== queryFromFilters(filters)) {
        setFilters(next);
        setTyped(next.search);
        setPage(1);
      }
    }
  }

  // The grid's address always tells the state, replacing its history entry.
  const wanted = queryFromFilters(filters);
  useEffect(() => {
    if (!onGrid) return;
    // The router may have moved on since this render (a card clicked as the search
    // committed): a replace then would take the user back from the item's page.
    const now = router?.state.location ?? location;
    if (matchPath("/marketplace", now.pathname) === null) return;
    if (queryFromFilters(filtersFromQuery(new URLSearchParams(now.search))) === wanted) return;
    void navigate(
      { pathname: "/marketplace", search: wanted ? `?${wanted}` : "" },
      { replace: true },
    );
  }, [onGrid, wanted, location, navigate, router]);

  const change = (patch: Partial<ListFilters>) => {
    setFilters((f) => ({ ...f, ...patch }));
    setPage(1);
    // A filter chosen beside an item's page shows the grid it chose.
    if (!onGrid) void navigate("/marketplace");
  };

  // Typing commits after the pause; Enter commits at once and drops the pending pause.
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const committed = filters.search;
  useEffect(() => {
    if (typed === committed) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      change({ search: typed });
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
    // `change` is made anew each render; the pause restarts only on a new text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [typed, committed]);
  const commitNow = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    change({ search: typed });
  };

  const query: ItemsQuery = {
    page,
    search: filters.search,
    categories: filters.categories,
    tags: filters.tags,
    sort: filters.sort,
  };
  return { filters, typed, setTyped, commitNow, change, page, setPage, query };
}

export function MarketplacePage() {
  const { t } = useTranslation();
  const state = useListState();
  const { filters } = state;
  const items = useMarketplaceItems(state.query);
  const categories = useCategories().data ?? [];
  const tags = useTags().data ?? [];
  const count = items.data?.pagination.total_count ?? 0;
  const anyFilter =
    filters.categories.length > 0 ||
    filters.tags.length > 0 ||
    state.typed !== "" ||
    filters.search !== "";
  const location = useLocation();

  const listPane = (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-baseline justify-between px-4 pt-4 pb-2">
        <h1 className="text-base font-semibold tracking-tight">{t("marketplace.title")}</h1>
        <span data-testid="marketplace-count" className="text-xs text-muted-foreground">
          {t("marketplace.count", { count })}
        </span>
      </div>
      <form
        role="search"
        className="flex gap-1.5 px-4 pb-3"
        onSubmit={(e) => {
          e.preventDefault();
          state.commitNow();
        }}
      >
        <div className="relative min-w-0 flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
          <Input
            aria-label={t("marketplace.search")}
            placeholder={t("marketplace.search")}
            value={state.typed}
            onChange={(e) => state.setTyped(e.target.value)}
            className="pl-8"
          />
        </div>
        <Button
          type="submit"
          size="icon"
          variant="outline"
          aria-label={t("marketplace.searchButton")}
        >
          <Search />
        </Button>
      </form>
      <div className="px-4 pb-3">
        <label
          className="mb-1 block text-xs font-medium text-muted-foreground"
          id="marketplace-sort"
        >
          {t("marketplace.sortLabel")}
        </label>
        <SelectMenu
          aria-labelledby="marketplace-sort"
          value={filters.sort}
          onValueChange={(v) => state.change({ sort: v as SortKey })}
          options={SORT_KEYS.map((k) => ({ value: k, label: t(`marketplace.sort.${k}`) }))}
        />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {categories.length > 0 && (
          <FilterSection title={t("marketplace.categories")} selected={filters.categories.length}>
            {categories.map((c) => (
              <FilterItem
                key={c.id}
                name={c.name}
                selected={filters.categories.includes(c.name)}
                onToggle={() => state.change({ categories: toggled(filters.categories, c.name) })}
              />
            ))}
          </FilterSection>
        )}
        {tags.length > 0 && (
          <FilterSection title={t("marketplace.tags")} selected={filters.tags.length}>
            {tags.map((tag) => (
              <FilterItem
                key={tag.id}
                name={tag.name}
                selected={filters.tags.includes(tag.name)}
                onToggle={() => state.change({ tags: toggled(filters.tags, tag.name) })}
              />
            ))}
          </FilterSection>
        )}
        {anyFilter && (
          <div className="px-2 pt-2">
            <Button
              variant="ghost"
              size="sm"
              className="w-full text-muted-foreground"
              onClick={() => {
                state.setTyped("");
                state.change({ search: "", categories: [], tags: [] });
              }}
            >
              <X />
              {t("marketplace.clearFilters")}
            </Button>
          </div>
        )}
      </div>
    </div>
  );

  const outlet: MarketplaceOutlet = { query: state.query, setPage: state.setPage };
  return (
    <MasterDetailLayout
      listPane={listPane}
      detailPane={<Outlet context={outlet} />}
      detailKey={location.pathname}
    />
  );
}

export function FilterSection({
  title,
  selected,
  children,
}: {
  title: string;
  selected: number;
  children: ReactNode;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(true);
  return (
    <section className="mb-1">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-1.5 rounded-md px-2 py-1.5 text-xs font-semibold tracking-wide text-muted-foreground uppercase hover:text-foreground"
      >
        <ChevronDown className={cn("size-3.5 transition-transform", !open && "-rotate-90")} />
        {title}
        {selected > 0 && (
          <span className="font-medium text-primary normal-case">
            {t("marketplace.filterCount", { count: selected })}
          </span>
        )}
      </button>
      {open && (
        <ul role="group" aria-label={title} className="mt-0.5 space-y-px">
          {children}
        </ul>
      )}
    </section>
  );
}

export function FilterItem({
  name,
  selected,
  onToggle,
}: {
  name: string;
  selected: boolean;
  onToggle: () => void;
}) {
  return (
    <li>
      <button
        type="button"
        aria-pressed={selected}
        onClick={onToggle}
        className={cn(
          "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm",
          selected
            ? "bg-accent font-medium text-foreground"
            : "text-foreground/80 hover:bg-accent/50",
        )}
      >
        <span
          aria-hidden
          className={cn(
            "grid size-3.5 shrink-0 place-items-center rounded-[3px] border",
            selected ? "border-primary bg-primary" : "border-input",
          )}
        >
          {selected && <span className="size-1.5 rounded-[1px] bg-primary-foreground" />}
        </span>
        <span className="truncate">{name}</span>
      </button>
    </li>
  );
}
