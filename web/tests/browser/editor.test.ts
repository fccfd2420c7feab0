import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { withBrowser } from "./harness";
import { editorReady, openEditor } from "./editorHarness";

withBrowser();

/** Markers of the model (errors and warnings the language service set). */
export function markers(page: Page) {
  return page.evaluate(() => {
    const h = window.__qvEditor!;
    const model = h.getEditorModel()!;
    return h
      .getEditorEngine()!
      .editor.getModelMarkers({ resource: model.uri })
      .map((m) => m.message);
  });
}

describe("the script editor", () => {
  it("loads with every off-host request aborted and completes the script API", async () => {
    const { page, offHost } = await openEditor({
      setup: { script: { id: "s1", body: "Keyboard." } },
    });
    await editorReady(page);
    await page.locator(".monaco-editor .view-lines").click();
    await page.keyboard.press("End");
    await page.keyboard.press("Control+Space");
    const suggest = page.locator(".suggest-widget .monaco-list-row");
    await suggest.filter({ hasText: "TypeText" }).waitFor();
    expect(await suggest.allInnerTexts()).toEqual(
      expect.arrayContaining([expect.stringContaining("Press")]),
    );
    // The editor, its workers and its font are the page's own.
    expect(offHost).toEqual([]);
  });
});
