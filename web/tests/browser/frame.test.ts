import { describe, expect, it } from "vitest";
import { openPage, waitForFrame, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept, pixel } from "./screenshots";

withBrowser();

const near = (actual: readonly number[], expected: readonly number[]) =>
  actual.every((v, i) => Math.abs(v - expected[i]!) <= 2);

describe("the empty frame", () => {
  it.each([
    ["light", [249, 250, 252]],
    ["dark", [15, 17, 21]],
  ] as const)("looks as kept in %s", async (scheme, windowColour) => {
    const page = await openPage("/macros", { scheme });
    await waitForFrame(page);
    await page.getByRole("heading", { name: "Default", level: 1 }).waitFor();
    const png = await page.screenshot({ animations: "disabled" });

    // The content area has the colour the native window is given, so nothing flashes.
    expect(near(pixel(png, 700, 690), windowColour)).toBe(true);
    const result = compareWithKept(`frame-${scheme}`, png);
    expect(result.differingShare).toBeLessThanOrEqual(TOLERATED_SHARE);
  });

  it("shifts no layout while it starts", async () => {
    const page = await openPage("/macros", {
      prepare: (ctx) =>
        ctx.addInitScript(() => {
          (window as unknown as { shift: number }).shift = 0;
          new PerformanceObserver((list) => {
            for (const e of list.getEntries() as unknown as { value: number }[]) {
              (window as unknown as { shift: number }).shift += e.value;
            }
          }).observe({ type: "layout-shift", buffered: true });
        }),
    });
    await waitForFrame(page);
    await page.getByRole("heading", { name: "Default", level: 1 }).waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    expect(await page.evaluate(() => (window as unknown as { shift: number }).shift)).toBe(0);
  });

  it("shows keyboard focus", async () => {
    const page = await openPage("/macros");
    await waitForFrame(page);
    await page.keyboard.press("Tab");
    const outline = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return { tag: el.tagName, style: style.outlineStyle, width: style.outlineWidth };
    });
    expect(outline.style).not.toBe("none");
    expect(outline.width).not.toBe("0px");
  });

  it("marks the item of the current page in the rail", async () => {
    const page = await openPage("/macros/abc");
    await waitForFrame(page);
    const current = page.locator("nav a[aria-current=page]");
    await current.waitFor();
    expect(await current.getAttribute("aria-label")).toBe("Macros");
  });
});
