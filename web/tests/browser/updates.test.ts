import { describe, expect, it } from "vitest";
import { openPage, waitForFrame, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser({ withoutEditor: true });

const THREE_LINES =
  "Faster macro playback and a calmer tray.\nScripts start in half the time.\nA third line that stays hidden.";

async function openWithNotes(body: string, scheme: "light" | "dark" = "light") {
  const page = await openPage("/settings", {
    scheme,
    prepare: (ctx) =>
      ctx.addInitScript((notes: string) => {
        window.__quorvanelFakeSetup = (fake) => {
          fake.handle("get_auth_token", () => "canned-token");
          fake.handle("plugin:updater|check", () => ({
            currentVersion: "3.3.13",
            version: "3.4.0",
            date: "2026-11-02T10:00:00Z",
            body: notes,
            rawJson: {},
          }));
        };
      }, body),
  });
  await waitForFrame(page);
  await page.getByTestId("update-banner").waitFor();
  await page.getByRole("button", { name: "Update to v3.4.0" }).waitFor();
  return page;
}

describe("the update banner", () => {
  it("cuts its notes at a word with one ellipsis", async () => {
    const shown = async (body: string) =>
      (await openWithNotes(body)).getByTestId("update-notes").textContent();
    expect(await shown(THREE_LINES)).toBe(
      "Faster macro playback and a calmer tray.\nScripts start in half the time…",
    );
    const long = Array.from({ length: 40 }, (_, i) => `change${i}`).join(" ");
    const cut = (await shown(long))!;
    expect(cut.match(/…/g)).toHaveLength(1);
    expect(cut.endsWith("…")).toBe(true);
    // What stands before the ellipsis is whole words of the notes.
    expect(long.startsWith(cut.slice(0, -1) + " ")).toBe(true);
    expect(cut.length).toBeGreaterThan(40);
  });

  it.each(["light", "dark"] as const)("looks as kept in %s", async (scheme) => {
    const page = await openWithNotes(THREE_LINES, scheme);
    const banner = page.getByTestId("update-banner");
    const png = await banner.screenshot({ animations: "disabled" });
    const result = compareWithKept(`update-banner-${scheme}`, png);
    expect(result.differingShare).toBeLessThanOrEqual(TOLERATED_SHARE);
  });
});
