import { describe, expect, it } from "vitest";
import { commands, openPage, waitForFrame, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser({ withoutEditor: true });

const HID = [
  {
    path: "if0",
    product_name: "Stream Pad",
    usage_page: 65280,
    usage: 1,
    vendor_id: 0x1234,
    product_id: 0xab,
  },
  {
    path: "if1",
    product_name: "Stream Pad",
    usage_page: 65281,
    usage: 1,
    vendor_id: 0x1234,
    product_id: 0xab,
  },
];

describe("the settings page", () => {
  it("scrolls a clicked section's card to 24 px below the pane's top", async () => {
    const page = await openPage("/settings", {
      height: 600,
      prepare: (ctx) =>
        ctx.addInitScript((devices) => {
          window.__quorvanelFakeSetup = (fake) => {
            fake.handle("get_auth_token", () => "canned-token");
            fake.handle("get_hid_devices", () => devices);
          };
        }, HID),
    });
    await waitForFrame(page);
    await page.getByText("1234:00AB · 2 interfaces").waitFor();
    await page.getByRole("button", { name: "Script Editor", exact: true }).click();
    const link = page.getByRole("button", { name: "Script Editor", exact: true });
    // The page marks the link on its next render, which a busy page (the editor's warm-up
    // after the first paint) may take a while to reach.
    await expect.poll(() => link.getAttribute("aria-current"), { timeout: 30_000 }).toBe("true");

    // Wait for the smooth scroll to settle: two frames with the same offset.
    await page.waitForFunction(
      () => {
        const pane = document.querySelector<HTMLElement>("[data-testid=settings-pane]")!;
        const w = window as unknown as { lastTop?: number };
        const same = w.lastTop === pane.scrollTop;
        w.lastTop = pane.scrollTop;
        return same && pane.scrollTop > 0;
      },
      undefined,
      { polling: 100 },
    );
    const gap = await page.evaluate(() => {
      const pane = document.querySelector<HTMLElement>("[data-testid=settings-pane]")!;
      const card = document.getElementById("settings-editor")!;
      return card.getBoundingClientRect().top - pane.getBoundingClientRect().top;
    });
    expect(Math.round(gap)).toBe(24);
    expect(await link.getAttribute("aria-current")).toBe("true");
    expect(await commands(page)).toContain("set_ignored_hid_devices");
  });
});

/** The contrast ratio of two colours the page computed, by the WCAG formula. */
function contrast(fg: number[], bg: number[]): number {
  const lum = ([r, g, b]: number[]) => {
    const c = [r!, g!, b!].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0]! + 0.7152 * c[1]! + 0.0722 * c[2]!;
  };
  const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return (a! + 0.05) / (b! + 0.05);
}

describe.each(["light", "dark"] as const)("the settings page, %s", (scheme) => {
  it("reads its Log out button plainly, its General card kept as a picture", async () => {
    const page = await openPage("/settings", {
      scheme,
      width: 1200,
      height: 760,
      prepare: (ctx) =>
        ctx.addInitScript((devices) => {
          window.__quorvanelFakeSetup = (fake) => {
            fake.handle("get_auth_token", () => "canned-token");
            fake.handle("get_hid_devices", () => devices);
          };
        }, HID),
    });
    await waitForFrame(page);
    await page.getByText("1234:00AB · 2 interfaces").waitFor();
    const logOut = page.getByRole("button", { name: "Log out" });
    // The colours as painted: a canvas turns any CSS colour (oklch too) into sRGB bytes.
    const [fg, bg] = await logOut.evaluate((el) => {
      const rgb = (css: string) => {
        const c = document.createElement("canvas").getContext("2d")!;
        c.fillStyle = css;
        c.fillRect(0, 0, 1, 1);
        return Array.from(c.getImageData(0, 0, 1, 1).data.slice(0, 3));
      };
      let back: Element | null = el;
      while (back && getComputedStyle(back).backgroundColor === "rgba(0, 0, 0, 0)")
        back = back.parentElement;
      return [
        rgb(getComputedStyle(el).color),
        rgb(back ? getComputedStyle(back).backgroundColor : "white"),
      ];
    });
    expect(contrast(fg!, bg!)).toBeGreaterThanOrEqual(4.5);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.getByText("Theme, accent color, and app behavior").waitFor();
    const png = await page.getByTestId("content").screenshot({ animations: "disabled" });
    expect(compareWithKept(`settings-general-${scheme}`, png).differingShare).toBeLessThanOrEqual(
      TOLERATED_SHARE,
    );
  });
});
