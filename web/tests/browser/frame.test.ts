import { describe, expect, it } from "vitest";
import { openPage, waitForFrame, withBrowser } from "./harness";
import { TOLERATED_SHARE, compareWithKept, pixel } from "./screenshots";

withBrowser({ withoutEditor: true });

const near = (actual: readonly number[], expected: readonly number[]) =>
  actual.every((v, i) => Math.abs(v - expected[i]!) <= 2);

describe("the empty frame", () => {
  it.each([
    ["light", [249, 250, 252]],
    ["dark", [15, 17, 21]],
  ] as const)("looks as kept in %s", async (scheme, windowColour) => {
    const page = await openPage("/macros", { scheme });
    await waitForFrame(page);
    await page.getByRole("heading", { name: "Global", level: 1 }).waitFor();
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
          const w = window as unknown as { shift: number; shiftObserver: PerformanceObserver };
          w.shift = 0;
          const add = (entries: PerformanceEntryList) => {
            for (const e of entries as unknown as { value: number }[]) w.shift += e.value;
          };
          w.shiftObserver = new PerformanceObserver((list) => add(list.getEntries()));
          w.shiftObserver.observe({ type: "layout-shift", buffered: true });
          (w as unknown as { takeShifts: () => void }).takeShifts = () =>
            add(w.shiftObserver.takeRecords());
        }),
    });
    await waitForFrame(page);
    await page.getByRole("heading", { name: "Global", level: 1 }).waitFor();
    // Shifts are found when a frame paints: once the fonts are in and two frames have painted
    // since the heading came, every shift of the start is queued, and taken here, delivered
    // or not.
    const shift = await page.evaluate(async () => {
      await document.fonts.ready;
      for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
      const w = window as unknown as { shift: number; takeShifts: () => void };
      w.takeShifts();
      return w.shift;
    });
    expect(shift).toBe(0);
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
