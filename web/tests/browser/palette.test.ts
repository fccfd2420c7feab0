import { describe, expect, it } from "vitest";
import { ONE_GLOBAL_PROFILE, openPage, waitForFrame, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser({ withoutEditor: true });

describe("the command palette and the status bar", () => {
  it("Ctrl+K toggles the palette, Ctrl+Shift+K leaves it closed", async () => {
    const page = await openPage("/macros");
    await waitForFrame(page);
    const palette = page.getByTestId("command-palette");
    await page.getByTestId("status-bar").waitFor();

    await page.keyboard.press("Control+Shift+K");
    await page.keyboard.press("Control+k");
    await palette.waitFor();
    await expect(page.getByRole("combobox").inputValue()).resolves.toBe("");
    await page.keyboard.press("Control+k");
    await palette.waitFor({ state: "detached" });
    await page.keyboard.press("Control+Shift+K");
    // A round trip through the page after the key: had it opened, the palette is there now.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
    expect(await palette.count()).toBe(0);
  });

  it("counts what the core reports", async () => {
    const page = await openPage("/macros");
    await page.getByTestId("status-bar").waitFor();
    await page.evaluate(() => {
      const fake = window.__quorvanelFake!;
      fake.handle("get_running_macro_ids", () => ["m1"]);
      fake.emit("macro-state-changed", { id: "m1", running: true });
      fake.emit("running-scripts-changed", ["s1", "s2"]);
    });
    await page.getByTestId("status-macros").getByText("1 macro").waitFor();
    await page.getByTestId("status-scripts").getByText("2 scripts").waitFor();
  });

  it("Force Sync with the service unreachable says Sync failed, and so does the sync mark", async () => {
    let reachable = true;
    const page = await openPage("/macros", {
      prepare: (ctx) =>
        ctx.route(
          (url) => url.pathname === "/macros" || url.pathname === "/profiles",
          (route) =>
            reachable
              ? route.fulfill({ json: ONE_GLOBAL_PROFILE[new URL(route.request().url()).pathname] })
              : route.abort("connectionrefused"),
        ),
    });
    await waitForFrame(page);
    await page.getByTestId("status-bar").waitFor();
    await page.locator("[data-testid=status-sync][aria-label='All changes saved']").waitFor();
    reachable = false;

    await page.keyboard.press("Control+k");
    await page.getByRole("combobox").fill("force sync");
    await page.getByRole("option", { name: "Force Sync" }).click();
    await page.getByText("Sync failed", { exact: true }).first().waitFor();
    await page.locator("[data-testid=status-sync][aria-label='Sync failed']").waitFor();
    expect(await page.getByText("Sync complete").count()).toBe(0);
    // Once the failure has been shown for its time, the mark says the service is away (the
    // offline state), never that everything is saved.
    await page
      .locator(
        "[data-testid=status-sync][aria-label='Not synced: the cloud service cannot be reached']",
      )
      .waitFor({ timeout: 10_000 });
  });
});

describe.each(["light", "dark"] as const)("the command palette, %s", (scheme) => {
  it("open over the page, kept as a picture", async () => {
    const page = await openPage("/macros", { scheme, width: 1200, height: 760 });
    await waitForFrame(page);
    await page.getByTestId("status-bar").waitFor();
    // The picture holds the page behind the palette: its macro area has drawn first (on two
    // cores the palette could open before it had).
    await page
      .getByText("Add a macro or import one from another profile to get started.")
      .waitFor();
    const palette = page.getByTestId("command-palette");
    // The frame may draw before the palette listens: the key is pressed until it opens.
    await expect
      .poll(
        async () => {
          if ((await palette.count()) === 0) await page.keyboard.press("Control+k");
          return palette.count();
        },
        { timeout: 60_000, interval: 500 },
      )
      .toBe(1);
    await page.getByRole("option", { name: "Switch Theme" }).waitFor();
    const png = await page.screenshot({ animations: "disabled" });
    expect(compareWithKept(`palette-${scheme}`, png).differingShare).toBeLessThanOrEqual(
      TOLERATED_SHARE,
    );
  });
});
