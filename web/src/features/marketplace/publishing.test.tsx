import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { Toaster, toast } from "sonner";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "@/i18n";
import { marketplaceService, setMarketplaceService, type MarketplaceItem } from "@/api/marketplace";
import { QUERY_DEFAULTS } from "@/api/queryClient";
import { TooltipProvider } from "@/components/ui/tooltip";
import { EditMarketplaceItemDialog } from "./EditMarketplaceItemDialog";
import { moderationMessage } from "./moderation";
import { PublishScriptDialog } from "./PublishScriptDialog";
import { item, makeMarketplace } from "./testing";
import { UpdateMarketplaceVersionDialog } from "./UpdateMarketplaceVersionDialog";

const real = marketplaceService;
let market: ReturnType<typeof makeMarketplace>;
let client: QueryClient;

function show(ui: ReactNode, items: MarketplaceItem[] = []) {
  market = makeMarketplace(items);
  setMarketplaceService(market);
  client = new QueryClient({ defaultOptions: { queries: { ...QUERY_DEFAULTS, retryDelay: 0 } } });
  return render(
    <QueryClientProvider client={client}>
      <TooltipProvider>
        <MemoryRouter>{ui}</MemoryRouter>
        <Toaster />
      </TooltipProvider>
    </QueryClientProvider>,
  );
}

beforeEach(() => {
  toast.dismiss();
  // jsdom has no local addresses for files
  URL.createObjectURL = vi.fn((f: Blob) => `blob:${(f as File).name}`);
  URL.revokeObjectURL = vi.fn();
});
afterAll(() => setMarketplaceService(real));

const dialog = () => screen.getByRole("dialog");
const button = (name: string | RegExp) => within(dialog()).getByRole("button", { name });
const field = (name: string) => within(dialog()).getByRole("textbox", { name });
const png = (name: string) => new File(["x"], name, { type: "image/png" });
const choose = (label: string, file: File) =>
  fireEvent.change(within(dialog()).getByLabelText(label), { target: { files: [file] } });

describe("the moderation toast", () => {
  const t = i18n.t.bind(i18n);
  it.each([
    [
      { scan_failed: true, internal_hidden: true, internal_needs_review: true },
      "Published. Automated moderation could not complete; your listing is queued for review.",
    ],
    [
      { internal_hidden: true, internal_needs_review: true },
      "Published. Your listing was hidden pending review.",
    ],
    [{ internal_needs_review: true }, "Published. Your listing is queued for review."],
    [{ scan_failed: false, internal_hidden: false, internal_needs_review: false }, "fallback"],
    [null, "fallback"],
  ])("%j says %s", (moderation, text) => {
    expect(moderationMessage(moderation, "fallback", t)).toBe(text);
  });
});

describe("publishing", () => {
  const fill = () => {
    fireEvent.change(field("Title"), { target: { value: "Farm helper" } });
    fireEvent.change(field("Card blurb"), { target: { value: "Farms." } });
    fireEvent.change(field("Full description"), { target: { value: "## Farms\n\n- **fast**" } });
  };

  it("cuts a pasted blurb at 400 characters and keeps Publish for filled texts", async () => {
    show(<PublishScriptDialog scriptId="s1" open onOpenChange={() => {}} />);
    expect(button("Publish")).toBeDisabled();
    fill();
    expect(button("Publish")).toBeEnabled();
    fireEvent.change(field("Card blurb"), { target: { value: "b".repeat(450) } });
    expect(field("Card blurb")).toHaveValue("b".repeat(400));
    expect(screen.getByTestId("blurb-counter")).toHaveTextContent("400/400");
    expect(
      within(screen.getByTestId("description-preview")).getByRole("heading", { name: "Farms" }),
    ).toBeInTheDocument();
    fireEvent.change(field("Title"), { target: { value: "   " } });
    expect(button("Publish")).toBeDisabled();
  });

  it("allows three categories at most", async () => {
    show(<PublishScriptDialog scriptId="s1" open onOpenChange={() => {}} />);
    const chips = await screen.findByRole("group", { name: "Categories" });
    const chip = (name: string) => within(chips).getByRole("button", { name });
    for (const name of ["Automation", "Games", "Tools"]) fireEvent.click(chip(name));
    expect(chip("Utilities")).toBeDisabled();
    expect(chip("Games")).toBeEnabled();
    fireEvent.click(chip("Games"));
    expect(chip("Utilities")).toBeEnabled();
    fireEvent.click(chip("Utilities"));
    fill();
    fireEvent.click(button("Publish"));
    await waitFor(() => expect(market.publish).toHaveBeenCalled());
    expect(market.publish.mock.calls[0]).toEqual([
      "s1",
      {
        title: "Farm helper",
        card_description: "Farms.",
        description: "## Farms\n\n- **fast**",
        tags: [],
        categories: ["Automation", "Tools", "Utilities"],
      },
    ]);
  });

  it("after a failed image upload keeps the listing and retries only the upload", async () => {
    const onOpenChange = vi.fn();
    show(<PublishScriptDialog scriptId="s1" open onOpenChange={onOpenChange} />);
    fill();
    choose("Choose card image", png("card.png"));
    choose("Choose page image", png("page.png"));
    market.publish.mockResolvedValue({ id: "item-9", moderation: { internal_needs_review: true } });
    market.uploadImage
      .mockResolvedValueOnce({})
      .mockRejectedValueOnce(new Error("Image too large"));
    const invalidate = vi.spyOn(client, "invalidateQueries");
    fireEvent.click(button("Publish"));

    expect(await screen.findByText("Published, but the image upload failed")).toBeInTheDocument();
    expect(screen.getByText("Image too large")).toBeInTheDocument();
    // The listing is held for review whether or not the user retries the picture.
    expect(screen.getByText("Published. Your listing is queued for review.")).toBeInTheDocument();
    expect(invalidate).toHaveBeenCalledWith({ queryKey: ["scripts"] });
    expect(invalidate).toHaveBeenCalledWith({ queryKey: ["marketplace"] });
    expect(onOpenChange).not.toHaveBeenCalled();
    await waitFor(() => expect(button("Retry upload")).toBeEnabled());

    fireEvent.click(button("Retry upload"));
    await waitFor(() =>
      expect(screen.getAllByText("Published. Your listing is queued for review.")).toHaveLength(2),
    );
    expect(market.publish).toHaveBeenCalledTimes(1);
    expect(
      market.uploadImage.mock.calls.map(([id, slot, f]) => [id, slot, (f as File).name]),
    ).toEqual([
      ["item-9", "cover", "card.png"],
      ["item-9", "detail", "page.png"],
      ["item-9", "detail", "page.png"],
    ]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("a refused publish says why and stays open", async () => {
    const onOpenChange = vi.fn();
    show(<PublishScriptDialog scriptId="s1" open onOpenChange={onOpenChange} />);
    fill();
    market.publish.mockRejectedValue(new Error(""));
    fireEvent.click(button("Publish"));
    expect(await screen.findByText("Failed to publish script")).toBeInTheDocument();
    expect(button("Publish")).toBeEnabled();
    expect(onOpenChange).not.toHaveBeenCalled();
  });
});

describe("a new version", () => {
  const open = () =>
    show(<UpdateMarketplaceVersionDialog scriptId="s1" itemId="a" open onOpenChange={() => {}} />);
  const version = () => within(dialog()).getByPlaceholderText("e.g. 1.1.0");

  it.each(["1.2", "1.2.3.4", "v1.2.3"])("refuses %s", (text) => {
    open();
    fireEvent.change(version(), { target: { value: text } });
    expect(within(dialog()).getByRole("alert")).toHaveTextContent(
      "Must be valid semver (e.g. 1.1.0)",
    );
    expect(button("Publish Version")).toBeDisabled();
  });

  it("sends a valid version with the state wipe and tells the moderation outcome", async () => {
    open();
    expect(button("Publish Version")).toBeDisabled();
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    fireEvent.change(version(), { target: { value: "10.0.1" } });
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    fireEvent.click(within(dialog()).getByRole("checkbox", { name: "Requires state wipe" }));
    market.pushVersion.mockResolvedValue({
      moderation: { internal_hidden: true, internal_needs_review: true },
    });
    fireEvent.click(button("Publish Version"));
    expect(
      await screen.findByText("Published. Your listing was hidden pending review."),
    ).toBeInTheDocument();
    expect(market.pushVersion.mock.calls).toEqual([
      ["s1", { version: "10.0.1", requires_state_wipe: true }],
    ]);
  });

  it("says the version otherwise", async () => {
    open();
    fireEvent.change(version(), { target: { value: "1.1.0" } });
    fireEvent.click(button("Publish Version"));
    expect(await screen.findByText("Version 1.1.0 published")).toBeInTheDocument();
  });
});

describe("editing the listing", () => {
  const listed = item("a", {
    name: "Farm helper",
    card_description: "Farms.",
    description: "Long text",
    cover_image_url: null,
    detail_image_url: "data:image/png;base64,AAAA",
  });
  async function open() {
    const onOpenChange = vi.fn();
    show(<EditMarketplaceItemDialog itemId="a" open onOpenChange={onOpenChange} />, [listed]);
    await waitFor(() => expect(field("Title")).toHaveValue("Farm helper"));
    return onOpenChange;
  }
  const calls = () => [
    ...market.uploadImage.mock.calls.map((c) => ["upload", c[1]]),
    ...market.deleteImage.mock.calls.map((c) => ["delete", c[1]]),
    ...market.updateItem.mock.calls.map((c) => ["patch", c[1]]),
  ];

  it("closes without a request when nothing changed", async () => {
    const onOpenChange = await open();
    fireEvent.change(field("Title"), { target: { value: "Other" } });
    fireEvent.change(field("Title"), { target: { value: "Farm helper" } });
    // a card picture chosen and removed again, where the item has none
    choose("Choose card image", png("card.png"));
    fireEvent.click(within(dialog()).getAllByRole("button", { name: "Remove" })[0]!);
    fireEvent.click(button("Save Changes"));
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(calls()).toEqual([]);
  });

  it("sends only the changed fields", async () => {
    const onOpenChange = await open();
    fireEvent.change(field("Card blurb"), { target: { value: "Farms faster." } });
    fireEvent.click(within(dialog()).getByRole("switch", { name: "Listed on marketplace" }));
    expect(within(dialog()).getByText("Unlisted")).toBeInTheDocument();
    fireEvent.click(button("Save Changes"));
    expect(await screen.findByText("Listing updated")).toBeInTheDocument();
    expect(calls()).toEqual([["patch", { card_description: "Farms faster.", visible: false }]]);
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("removes an existing picture before the texts, and sends nothing for one it lacks", async () => {
    await open();
    // the item has only its page picture
    fireEvent.click(within(dialog()).getByRole("button", { name: "Remove" }));
    expect(within(dialog()).getByText("Choose page image")).toBeInTheDocument();
    fireEvent.change(field("Title"), { target: { value: "Farm helper 2" } });
    fireEvent.click(button("Save Changes"));
    expect(await screen.findByText("Listing updated")).toBeInTheDocument();
    expect(calls()).toEqual([
      ["delete", "detail"],
      ["patch", { title: "Farm helper 2" }],
    ]);
  });

  it("uploads a chosen picture and reports a failure, keeping the steps done", async () => {
    const onOpenChange = await open();
    choose("Choose card image", png("card.png"));
    fireEvent.change(field("Full description"), { target: { value: "New" } });
    market.updateItem.mockRejectedValue(new Error(""));
    fireEvent.click(button("Save Changes"));
    expect(await screen.findByText("Failed to update listing")).toBeInTheDocument();
    expect(calls()).toEqual([
      ["upload", "cover"],
      ["patch", { description: "New" }],
    ]);
    expect(onOpenChange).not.toHaveBeenCalled();
    await act(async () => {});
  });
});
