// The cloud service stopped while the interface runs: one offline state on every page (the
// status bar and one notice say so, the pages keep what they had read, read-only), and back
// by itself once the service answers again.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage, waitForFrame, withBrowser } from "./harness";

withBrowser({ withoutEditor: true });

const ANSWERS: Record<string, unknown> = {
  "/me": { id: "u1", email: "user@example.test", created_at: "2026-01-01T00:00:00Z" },
  "/profiles": [{ id: "global", name: "Default", file_path: null, mappings: [] }],
  "/macros": [{ id: "m1", name: "Greeting", description: "", content: [], profile_id: "global" }],
  "/scripts": [{ id: "s1", name: "Farm helper", body: "", enabled: false, state: null }],
  "/marketplace/items": [],
  "/marketplace/categories": [],
  "/marketplace/tags": [],
};

/** The page with a service that can be stopped and started again. */
async function withStoppableService(): Promise<{ page: Page; setDown: (down: boolean) => void }> {
  let down = false;
  const page = await openPage("/macros", {
    prepare: async (ctx) => {
      // The page's timers run on a clock the test moves: the cache's freshness, the probe.
      await ctx.clock.install();
      await ctx.route(
        (url) => !url.href.startsWith("http://127.0.0.1:") || url.pathname in ANSWERS,
        (route) => {
          const path = new URL(route.request().url()).pathname;
          if (!(path in ANSWERS)) return route.fallback();
          if (down) return route.abort("connectionrefused");
          return route.fulfill({ json: ANSWERS[path] });
        },
      );
    },
  });
  return { page, setDown: (d) => void (down = d) };
}

const nav = (page: Page, name: string) =>
  page.getByRole("navigation").getByRole("link", { name }).click();

describe("the service stopped while the interface runs", () => {
  it("shows one offline state with the cached records read-only, and recovers by itself", async () => {
    const { page, setDown } = await withStoppableService();
    await waitForFrame(page);
    await page.getByTestId("macro-card").getByText("Greeting").waitFor();
    await page.locator("[data-testid=status-sync][aria-label='All changes saved']").waitFor();

    setDown(true);
    // Every list read so far is stale now, so each page reads it again on its way in.
    await page.clock.fastForward(31_000);

    await nav(page, "Marketplace");
    const notice = page.getByTestId("offline-notice");
    await notice.waitFor();
    await page.getByText("Not loaded yet").waitFor();
    expect(await page.getByText(/Something went wrong|Failed to load/).count()).toBe(0);

    await nav(page, "Scripts");
    await page.getByRole("heading", { name: "Scripts" }).waitFor();
    await page.getByRole("textbox", { name: /Search scripts/ }).waitFor();
    expect(await page.getByRole("button", { name: "New script" }).first().isDisabled()).toBe(true);

    await nav(page, "Macros");
    const card = page.getByTestId("macro-card");
    await card.getByText("Greeting").waitFor();
    await page.getByTestId("profile-list").getByRole("button").first().waitFor();
    expect(await page.getByText("Failed to load profiles.").count()).toBe(0);
    expect(await card.getByRole("button", { name: "Add hotkey" }).isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Add Profile" }).isDisabled()).toBe(true);

    // One message, with its retry, and the status bar agreeing.
    expect(await notice.count()).toBe(1);
    await notice.getByRole("button", { name: "Retry" }).waitFor();
    await page.getByTestId("status-offline").waitFor();
    expect(await page.getByTestId("status-sync").getAttribute("aria-label")).toBe(
      "Not synced: the cloud service cannot be reached",
    );

    // A retry while it is still away leaves the state as it was.
    await notice.getByRole("button", { name: "Retry" }).click();
    await notice.getByRole("button", { name: "Retry" }).waitFor();
    expect(await page.getByTestId("status-offline").count()).toBe(1);

    setDown(false);
    await page.clock.fastForward(3_000);
    await notice.waitFor({ state: "detached" });
    await page.getByTestId("status-offline").waitFor({ state: "detached" });
    await expect
      .poll(() => card.getByRole("button", { name: "Add hotkey" }).isDisabled())
      .toBe(false);
    expect(await page.getByTestId("status-sync").getAttribute("aria-label")).not.toBe(
      "Not synced: the cloud service cannot be reached",
    );
  });
});
