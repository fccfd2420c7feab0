import { describe, expect, it } from "vitest";
import { openPage, waitForFrame, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser();

describe("the update banner", () => {
  it.each(["light", "dark"] as const)("looks as kept in %s", async (scheme) => {
    const page = await openPage("/settings", {
      scheme,
      prepare: (ctx) =>
        ctx.addInitScript(() => {
          window.__quorvanelFakeSetup = (fake) => {
            fake.handle("get_auth_token", () => "canned-token");
            fake.handle("check_for_update", () => ({
              currentVersion: "3.3.13",
              version: "3.4.0",
              date: "2026-11-02T10:00:00Z",
              body: "Faster macro playback and a calmer tray.\nScripts start in half the time.\nA third line that stays hidden.",
              rawJson: {},
            }));
          };
        }),
    });
    await waitForFrame(page);
    const banner = page.getByTestId("update-banner");
    await banner.waitFor();
    await page.getByRole("button", { name: "Update to v3.4.0" }).waitFor();
    const png = await banner.screenshot({ animations: "disabled" });
    const result = compareWithKept(`update-banner-${scheme}`, png);
    expect(result.differingShare).toBeLessThanOrEqual(TOLERATED_SHARE);
  });
});
