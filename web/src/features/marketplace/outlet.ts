// What the marketplace's list pane hands the grid beside it: the page keeps the browsing state.
import { useOutletContext } from "react-router";
import type { ItemsQuery } from "@/api/marketplace";

/** What the grid reads of the list state. */
export interface MarketplaceOutlet {
  query: ItemsQuery;
  setPage: (page: number) => void;
}

export const useMarketplaceOutlet = () => useOutletContext<MarketplaceOutlet>();
