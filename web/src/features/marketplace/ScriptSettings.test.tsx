import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { Toaster, toast } from "sonner";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { ApiError } from "@/api/client";
import { marketplaceService, setMarketplaceService, type MarketplaceItem } from "@/api/marketplace";
import { QUERY_DEFAULTS } from "@/api/queryClient";
import type { ScriptRecord } from "@/api/scripts";
import { useFakeBridge } from "@/bridge";
import { ScriptMarkers } from "./ScriptMarkers";
import { ScriptSettings } from "./ScriptSettings";
import { item, makeMarketplace } from "./testing";

const real = marketplaceService;
let market: ReturnType<typeof makeMarketplace>;

const script = (fields: Partial<ScriptRecord>): ScriptRecord => ({
  id: "s1",
  name: "Mine",
  body: "",
  enabled: false,
  state: null,
  ...fields,
});

function show(
  s: ScriptRecord,
  latest: { version: string; requires_state_wipe?: boolean } | null,
  prepare: (m: typeof market) => void = () => {},
  extra: MarketplaceItem[] = [],
) {
  market = makeMarketplace([item("m1", { latest_version: latest }), ...extra]);
  prepare(market);
  setMarketplaceService(market);
  const client = new QueryClient({
    defaultOptions: { queries: { ...QUERY_DEFAULTS, retryDelay: 0 } },
  });
  return render(
    <QueryClientProvider client={client}>
      <MemoryRouter>
        <ScriptSettings script={s} />
        <p data-testid="markers">
          <ScriptMarkers script={s} />
        </p>
      </MemoryRouter>
      <Toaster />
    </QueryClientProvider>,
  );
}

beforeEach(() => toast.dismiss());
afterAll(() => setMarketplaceService(real));

const imported = (version: string | null) =>
  script({ imported_marketplace_item_id: "m1", imported_marketplace_version: version });
const itemLoaded = () => waitFor(() => expect(market.getItem).toHaveBeenCalled());

describe("an imported script", () => {
  it("shows nothing for a script neither imported nor published", () => {
    show(script({}), null);
    expect(screen.queryByTestId("script-marketplace")).toBeNull();
  });

  it("offers a newer version and updates at once when no state wipe is needed", async () => {
    show(imported("1.2.0"), { version: "1.10.0" });
    expect(screen.getByText("Imported from the marketplace")).toBeInTheDocument();
    expect(screen.getByText("(v1.2.0)")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "View item" })).toHaveAttribute(
      "href",
      "/marketplace/m1",
    );
    const notice = await screen.findByRole("status");
    expect(notice).toHaveTextContent(
      "Newer version available: you're on v1.2.0 · latest is v1.10.0",
    );
    fireEvent.click(within(notice).getByRole("button", { name: "Update" }));
    expect(await screen.findByText("Updated to v1.10.0")).toBeInTheDocument();
    expect(market.updateFromMarketplace.mock.calls).toEqual([["s1", "1.10.0"]]);
  });

  it("asks first when the version wipes the state, and sends nothing on Cancel", async () => {
    show(imported("1.0.0"), { version: "2.0.0", requires_state_wipe: true });
    fireEvent.click(await screen.findByRole("button", { name: "Update" }));
    const ask = await screen.findByRole("dialog", { name: "State wipe required" });
    expect(ask).toHaveTextContent(
      "Version 2.0.0 requires a state wipe. Your script's saved state will be reset to defaults. This cannot be undone.",
    );
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(market.updateFromMarketplace).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    market.updateFromMarketplace.mockRejectedValue(new ApiError(422, "Version is gone"));
    fireEvent.click(
      within(await screen.findByRole("dialog")).getByRole("button", { name: "Update anyway" }),
    );
    expect(await screen.findByText("Version is gone")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(market.updateFromMarketplace.mock.calls).toEqual([["s1", "2.0.0"]]);
  });

  // The core follows the new version as after a save; a version that resets the state has
  // the core's own copy emptied while the script is stopped, or its values would come back.
  it.each([
    [
      "an enabled script is started again with the new body",
      true,
      false,
      [
        ["stop_script", { scriptId: "s1" }],
        ["run_script", { scriptId: "s1", scriptBody: "// version 2.0.0" }],
      ],
    ],
    [
      "an enabled script's state is emptied in the core before it starts again",
      true,
      true,
      [
        ["stop_script", { scriptId: "s1" }],
        ["reset_script_state", { scriptId: "s1" }],
        ["run_script", { scriptId: "s1", scriptBody: "// version 2.0.0" }],
      ],
    ],
    [
      "a stopped script's state is emptied and it stays stopped",
      false,
      true,
      [
        ["stop_script", { scriptId: "s1" }],
        ["reset_script_state", { scriptId: "s1" }],
      ],
    ],
    ["a stopped script is left alone", false, false, []],
  ])("after an update: %s", async (_n, enabled, wipe, sent) => {
    const bridge = useFakeBridge();
    show(
      { ...imported("1.0.0"), enabled, state: { mode: "old" } },
      { version: "2.0.0", requires_state_wipe: wipe },
    );
    fireEvent.click(await screen.findByRole("button", { name: "Update" }));
    if (wipe) {
      const ask = await screen.findByRole("dialog", { name: "State wipe required" });
      fireEvent.click(within(ask).getByRole("button", { name: "Update anyway" }));
    }
    expect(await screen.findByText("Updated to v2.0.0")).toBeInTheDocument();
    const core = ["stop_script", "reset_script_state", "run_script"];
    expect(
      bridge.calls.filter((c) => core.includes(c.command)).map((c) => [c.command, c.args]),
    ).toEqual(sent);
  });

  it("says why when the core cannot empty the state, and does not start the old state again", async () => {
    const bridge = useFakeBridge();
    bridge.handle("reset_script_state", () =>
      Promise.reject("Script is still stopping: its state was not reset"),
    );
    show({ ...imported("1.0.0"), enabled: true }, { version: "2.0.0", requires_state_wipe: true });
    fireEvent.click(await screen.findByRole("button", { name: "Update" }));
    fireEvent.click(
      within(await screen.findByRole("dialog")).getByRole("button", { name: "Update anyway" }),
    );
    expect(
      await screen.findByText(
        "Updated to v2.0.0, but the script could not be restarted: Script is still stopping: its state was not reset",
      ),
    ).toBeInTheDocument();
    expect(bridge.commands()).not.toContain("run_script");
  });

  it.each([
    ["the same version", "1.2.0", { version: "1.2.0" }],
    ["an older latest version", "2.0.0", { version: "1.9.9" }],
    ["no imported version", null, { version: "9.0.0" }],
    ["an item without versions", "1.0.0", null],
  ])("offers no update for %s", async (_n, current, latest) => {
    show(imported(current), latest);
    await itemLoaded();
    await screen.findByText("Imported from the marketplace");
    expect(screen.queryByRole("status")).toBeNull();
    if (current === null) expect(screen.queryByText(/\(v/)).toBeNull();
  });

  it("keeps the imported line when the item cannot be read", async () => {
    show(imported("1.0.0"), { version: "2.0.0" }, (m) =>
      m.getItem.mockRejectedValue(new ApiError(500, "down")),
    );
    await waitFor(() => expect(market.getItem).toHaveBeenCalledTimes(2));
    expect(screen.getByText("Imported from the marketplace")).toBeInTheDocument();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows the imported block and the published line for a script that is both", async () => {
    show(
      script({
        imported_marketplace_item_id: "m1",
        imported_marketplace_version: "1.0.0",
        published_marketplace_item_id: "p7",
      }),
      { version: "1.0.0" },
    );
    expect(screen.getByText("Imported from the marketplace")).toBeInTheDocument();
    expect(screen.getByText("Published")).toBeInTheDocument();
    expect(screen.getByText("Available on the marketplace.")).toBeInTheDocument();
    expect(
      screen.getAllByRole("link", { name: "View item" }).map((a) => a.getAttribute("href")),
    ).toEqual(["/marketplace/m1", "/marketplace/p7"]);
  });
});

describe("the markers in the scripts list", () => {
  it.each([
    ["an imported script with a newer version", imported("1.0.0"), [], "v1.0.0Update"],
    ["an imported script without a version", imported(null), [], "no version"],
    [
      "a published listing hidden by moderation",
      script({ published_marketplace_item_id: "p1" }),
      [item("p1", { internal_hidden: true, latest_version: { version: "2.0.0" } })],
      "v2.0.0Hidden",
    ],
    [
      "an unlisted listing without versions, also imported",
      script({ ...imported("1.1.0"), published_marketplace_item_id: "p1" }),
      [item("p1", { visible: false, latest_version: null })],
      "v1.1.0·no versionHidden",
    ],
  ])("%s", async (_n, s, extra, text) => {
    show(s, { version: "1.1.0" }, () => {}, extra);
    await waitFor(() => expect(screen.getByTestId("markers")).toHaveTextContent(text));
  });
});
