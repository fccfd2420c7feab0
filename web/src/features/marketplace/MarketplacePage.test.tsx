import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import {
  marketplaceService,
  setMarketplaceService,
  type ItemsQuery,
  type MarketplaceItem,
  type MarketplaceVersion,
} from "@/api/marketplace";
import { scriptsService, setScriptsService, type ScriptRecord } from "@/api/scripts";
import { useFakeBridge } from "@/bridge";
import { renderRoute, TEST_USER } from "@/test/renderRoute";
import { SEARCH_DEBOUNCE_MS } from "./MarketplacePage";
import { item, makeMarketplace } from "./testing";

// The code editor needs a real browser: the preview's text stands in.
vi.mock("./CodeView", () => ({
  default: ({ code }: { code: string }) => <pre data-testid="code-view">{code}</pre>,
}));

const realMarket = marketplaceService;
const realScripts = scriptsService;
let market: ReturnType<typeof makeMarketplace>;

function open(
  path: string,
  items: MarketplaceItem[] = [item("a")],
  {
    versions = {},
    scripts = [],
  }: { versions?: Record<string, MarketplaceVersion[]>; scripts?: ScriptRecord[] } = {},
) {
  market = makeMarketplace(items, versions);
  setMarketplaceService(market);
  setScriptsService({
    getScripts: async () => structuredClone(scripts),
    createScript: async () => scripts[0]!,
    updateScript: async () => undefined,
    deleteScript: async () => undefined,
  });
  return renderRoute(path);
}

const query = (fields: Partial<ItemsQuery> = {}): ItemsQuery => ({
  page: 1,
  search: "",
  categories: [],
  tags: [],
  sort: "downloads",
  ...fields,
});
const lastQuery = () => market.getItems.mock.calls.at(-1)?.[0];
const filter = (name: string) => screen.getByRole("button", { name });
const sortTrigger = () => screen.getByRole("combobox", { name: "Sort by" });

beforeEach(() => {
  useFakeBridge();
  toast.dismiss();
});
afterEach(() => {
  vi.useRealTimers();
});
afterAll(() => {
  setMarketplaceService(realMarket);
  setScriptsService(realScripts);
});

describe("the search", () => {
  it("sends one request after the pause that follows the last keystroke", async () => {
    open("/marketplace");
    await screen.findByText("Item a");
    market.getItems.mockClear();
    vi.useFakeTimers();
    const box = screen.getByRole("textbox", { name: "Search scripts..." });
    for (const text of ["a", "ab", "abc"]) {
      fireEvent.change(box, { target: { value: text } });
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 101));
    expect(market.getItems).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(market.getItems.mock.calls).toEqual([[query({ search: "abc" })]]);
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS * 2));
    expect(market.getItems).toHaveBeenCalledTimes(1);
  });

  it("sends at once on Enter and nothing when the pause ends", async () => {
    const view = open("/marketplace");
    await screen.findByText("Item a");
    market.getItems.mockClear();
    vi.useFakeTimers();
    const box = screen.getByRole("textbox", { name: "Search scripts..." });
    fireEvent.change(box, { target: { value: "xyz" } });
    fireEvent.submit(box.closest("form")!);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(market.getItems.mock.calls).toEqual([[query({ search: "xyz" })]]);
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS * 2));
    expect(market.getItems).toHaveBeenCalledTimes(1);
    expect(view.router.state.location.search).toBe("?search=xyz");
  });
  it("leaves a card opened as the search commits on the item's page", async () => {
    const view = open("/marketplace", [item("a")]);
    await screen.findByText("Item a");
    vi.useFakeTimers();
    fireEvent.change(screen.getByRole("textbox", { name: "Search scripts..." }), {
      target: { value: "Item" },
    });
    // The pause ends and the card is clicked before the grid has drawn the committed search.
    await act(async () => {
      vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS);
      void view.router.navigate("/marketplace/a");
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS * 2));
    expect(view.router.state.location.pathname).toBe("/marketplace/a");
  });
});

describe("filters and sort in the address", () => {
  it("opens with the categories and the sort of the address", async () => {
    open("/marketplace?categories=Games,Tools&sort=rating");
    await screen.findByText("Item a");
    expect(lastQuery()).toEqual(query({ categories: ["Games", "Tools"], sort: "rating" }));
    await waitFor(() => expect(filter("Games")).toHaveAttribute("aria-pressed", "true"));
    expect(filter("Tools")).toHaveAttribute("aria-pressed", "true");
    expect(filter("Automation")).toHaveAttribute("aria-pressed", "false");
    expect(sortTrigger()).toHaveTextContent("Highest rated");
  });

  it("writes each choice back, allows a fourth category, and keeps the sort on clearing", async () => {
    const view = open("/marketplace?categories=Games,Tools&sort=rating");
    await screen.findByText("Item a");
    await waitFor(() => expect(filter("Automation")).toBeInTheDocument());
    fireEvent.click(filter("Automation"));
    fireEvent.click(filter("Utilities"));
    fireEvent.click(filter("mouse"));
    await waitFor(() =>
      expect(view.router.state.location.search).toBe(
        "?categories=Games,Tools,Automation,Utilities&tags=mouse&sort=rating",
      ),
    );
    expect(lastQuery()).toEqual(
      query({
        categories: ["Games", "Tools", "Automation", "Utilities"],
        tags: ["mouse"],
        sort: "rating",
      }),
    );
    expect(screen.getByRole("button", { name: /^Categories/ })).toHaveTextContent("(4)");

    fireEvent.click(screen.getByRole("button", { name: "Clear filters" }));
    await waitFor(() => expect(view.router.state.location.search).toBe("?sort=rating"));
    expect(lastQuery()).toEqual(query({ sort: "rating" }));
    expect(screen.queryByRole("button", { name: "Clear filters" })).toBeNull();
  });

  it("a tag badge on an item page shows the grid of that tag alone", async () => {
    const view = open("/marketplace?search=farm&categories=Games&sort=newest", [
      item("a", { tags: ["mouse"] }),
    ]);
    fireEvent.click(await screen.findByText("Item a"));
    fireEvent.click(await screen.findByRole("link", { name: "#mouse" }));
    await waitFor(() => expect(view.router.state.location.pathname).toBe("/marketplace"));
    expect(view.router.state.location.search).toBe("?tags=mouse");
    await waitFor(() => expect(lastQuery()).toEqual(query({ tags: ["mouse"] })));
    expect(screen.getByRole("textbox", { name: "Search scripts..." })).toHaveValue("");
    expect(sortTrigger()).toHaveTextContent("Most downloads");
  });

  it("going to an item and back keeps the filters and the page", async () => {
    const view = open("/marketplace?categories=Games");
    await screen.findByText("Item a");
    market.items = [1, 2, 3].map((n) => item(`p${n}`));
    market.getItems.mockImplementation(async (q) => ({
      items: [item(`p${q.page}`)],
      pagination: { current_page: q.page, page_items: 20, total_pages: 3, total_count: 41 },
    }));
    await act(() => view.queryClient.invalidateQueries());
    fireEvent.click(await screen.findByRole("button", { name: "Next" }));
    fireEvent.click(await screen.findByText("Item p2"));
    fireEvent.click(await screen.findByRole("link", { name: "Back to marketplace" }));
    await screen.findByText("Page 2 of 3");
    expect(view.router.state.location.search).toBe("?categories=Games");
    expect(lastQuery()).toEqual(query({ page: 2, categories: ["Games"] }));
    expect(screen.getByTestId("marketplace-count")).toHaveTextContent("41 items");
  });
});

describe("the grid", () => {
  it("shows a card's figures, and the empty and failed states", async () => {
    const now = Date.now();
    open("/marketplace", [
      item("a", {
        name: "Farm helper",
        downloads: 2_500_000,
        average_rating: "4.25",
        total_reviews: 3,
        updated_at: new Date(now - 90 * 60_000).toISOString(),
        categories: ["Games"],
      }),
    ]);
    const card = await screen.findByTestId("marketplace-card");
    expect(card).toHaveAttribute("href", "/marketplace/a");
    for (const text of ["Farm helper", "4.3", "2M downloads", "1h ago", "Games", "ada"])
      expect(within(card).getByText(text)).toBeInTheDocument();
    expect(screen.getByTestId("marketplace-count")).toHaveTextContent("1 item");

    market.getItems.mockRejectedValue(new Error("Failed to fetch marketplace items: 500"));
    fireEvent.change(screen.getByRole("textbox", { name: "Search scripts..." }), {
      target: { value: "q" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Search" }));
    await screen.findByText("Something went wrong while loading marketplace items.");
    market.getItems.mockResolvedValue({
      items: [],
      pagination: { current_page: 1, page_items: 20, total_pages: 1, total_count: 0 },
    });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText("No items found");
  });

  it.each([
    [0, "0 downloads"],
    [1, "1 download"],
    [2, "2 downloads"],
    [1500, "1K downloads"],
  ])("counts %i downloads as %s", async (downloads, text) => {
    open("/marketplace", [item("a", { downloads })]);
    const card = await screen.findByTestId("marketplace-card");
    expect(within(card).getByText(text)).toBeInTheDocument();
  });

  it.each([
    ["/marketplace", "Nothing published yet", "Scripts that users publish"],
    ["/marketplace?search=zz", "No items found", "Try adjusting your search or filters."],
    ["/marketplace?tags=fast", "No items found", "Try adjusting your search or filters."],
  ])("an empty answer at %s says %s", async (path, title, text) => {
    open(path, []);
    expect(await screen.findByText(title)).toBeInTheDocument();
    expect(screen.getByText(new RegExp(text.replace(/[.?]/g, "\\$&")))).toBeInTheDocument();
  });
});

describe("the item page", () => {
  const versions: MarketplaceVersion[] = [
    { version: "1.1.0", requires_state_wipe: true, created_at: new Date().toISOString() },
    { version: "1.0.0", requires_state_wipe: false, created_at: new Date().toISOString() },
  ];
  const imported = (version: string | null): ScriptRecord => ({
    id: "mine",
    name: "mine",
    body: "",
    enabled: false,
    state: null,
    imported_marketplace_item_id: "a",
    imported_marketplace_version: version,
  });
  const latestButton = () => screen.getByRole("button", { name: /Import latest version/ });

  it.each([
    ["the latest version", "1.1.0", "1.1.0", true],
    ["an older version", "1.0.0", "1.1.0", false],
    ["no version of an item without one", null, null, true],
    ["no version of an item with one", null, "1.1.0", false],
  ])("import is disabled for a script imported at %s: %s", async (_n, mine, latest, disabled) => {
    open(
      "/marketplace/a",
      [item("a", { latest_version: latest ? { version: latest, body: "x" } : null })],
      { scripts: [imported(mine)] },
    );
    await screen.findByRole("heading", { name: "Item a" });
    await waitFor(() =>
      disabled ? expect(latestButton()).toBeDisabled() : expect(latestButton()).toBeEnabled(),
    );
  });

  it("imports another version than the imported one and opens the new script", async () => {
    const view = open(
      "/marketplace/a",
      [item("a", { latest_version: { version: "1.1.0", body: "x" } })],
      {
        versions: { a: versions },
        scripts: [imported("1.1.0")],
      },
    );
    await screen.findByText("Version history (2)");
    const rows = screen.getAllByTestId("version-row");
    await waitFor(() => expect(latestButton()).toBeDisabled());
    expect(within(rows[0]!).getByRole("button", { name: "Import" })).toBeDisabled();
    expect(within(rows[0]!).getByText("state wipe")).toBeInTheDocument();
    fireEvent.click(within(rows[1]!).getByRole("button", { name: "Import" }));
    await waitFor(() => expect(view.router.state.location.pathname).toBe("/scripts"));
    expect(market.importItem.mock.calls).toEqual([["a", "1.0.0"]]);
    expect(await screen.findByText("Script imported successfully.")).toBeInTheDocument();
  });

  it("shows no version history for one version, and the service's reason for a failed import", async () => {
    open("/marketplace/a", [item("a")], {
      versions: { a: versions.slice(1) },
    });
    await screen.findByRole("heading", { name: "Item a" });
    await waitFor(() => expect(market.getVersions).toHaveBeenCalled());
    expect(screen.queryByText(/Version history/)).toBeNull();
    market.importItem.mockRejectedValue(new Error("Import limit reached"));
    fireEvent.click(latestButton());
    expect(await screen.findByText("Import limit reached")).toBeInTheDocument();
  });

  it("keeps one's own listing from a review or a report of its author", async () => {
    open("/marketplace/a", [item("a", { user_id: TEST_USER.id })]);
    expect(await screen.findByText("No reviews yet.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Write a Review" })).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Report" })).toBeNull();
  });

  it("offers another's listing to be reported", async () => {
    open("/marketplace/a");
    expect(await screen.findByRole("button", { name: "Report" })).toBeEnabled();
  });

  it("opens the user's own review for editing instead of a second one", async () => {
    open("/marketplace/a", [item("a", { my_review: { rating: 2, body: "Meh." } })]);
    fireEvent.click(await screen.findByRole("button", { name: "Edit Your Review" }));
    expect(screen.getByPlaceholderText("Your review...")).toHaveValue("Meh.");
    expect(screen.getByRole("radio", { name: "2 stars" })).toBeChecked();
    expect(screen.queryByRole("button", { name: "Write a Review" })).toBeNull();
  });

  it("shows a version's release notes in the history", async () => {
    open("/marketplace/a", [item("a")], {
      versions: {
        a: [{ ...versions[0]!, notes: "Faster clicks." }, versions[1]!],
      },
    });
    const rows = await screen.findAllByTestId("version-row");
    expect(within(rows[0]!).getByText("Faster clicks.")).toBeInTheDocument();
  });

  it("sends a review with the chosen rating and shows the list again from its first page", async () => {
    open("/marketplace/a");
    expect(await screen.findByText("No reviews yet. Be the first!")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Write a Review" }));
    const submit = screen.getByRole("button", { name: "Submit" });
    fireEvent.change(screen.getByPlaceholderText("Your review..."), { target: { value: "  " } });
    expect(submit).toBeDisabled();
    const stars = screen.getByRole("radiogroup", { name: "Rating:" });
    expect(within(stars).getByRole("radio", { name: "5 stars" })).toBeChecked();
    fireEvent.click(within(stars).getByRole("radio", { name: "3 stars" }));
    expect(within(stars).getByRole("radio", { name: "3 stars" })).toBeChecked();
    // The arrow keys move the choice, as in any radio group.
    fireEvent.keyDown(within(stars).getByRole("radio", { name: "3 stars" }), { key: "ArrowRight" });
    fireEvent.keyDown(within(stars).getByRole("radio", { name: "4 stars" }), { key: "ArrowLeft" });
    fireEvent.change(screen.getByPlaceholderText("Your review..."), { target: { value: "Nice " } });
    market.getReviews.mockResolvedValue({
      items: [{ id: "r1", user: null, rating: 3, body: "Nice " }],
      pagination: { current_page: 1, page_items: 10, total_pages: 1, total_count: 1 },
    });
    fireEvent.click(submit);
    expect(await screen.findByText("Review submitted.")).toBeInTheDocument();
    expect(market.submitReview.mock.calls).toEqual([["a", { rating: 3, body: "Nice " }]]);
    expect(await screen.findByText("Anonymous")).toBeInTheDocument();
    expect(screen.queryByPlaceholderText("Your review...")).toBeNull();
    expect(market.getReviews.mock.calls.at(-1)).toEqual(["a", 1, 10]);
    // Reviewed once, the button offers to edit that review, not to write another.
    expect(await screen.findByRole("button", { name: "Edit Your Review" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Write a Review" })).toBeNull();
  });

  it("says so when the item is gone", async () => {
    open("/marketplace/zzz");
    expect(await screen.findByText("Item not found", {}, { timeout: 10_000 })).toBeInTheDocument();
  });
});
