import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { withBrowser } from "./harness";
import {
  editorReady,
  hideEditorScrollbars,
  languageWorkerStarts,
  noteWorkers,
  openEditor,
  tokenized,
} from "./editorHarness";
import { TOLERATED_SHARE, compareWithKept } from "./screenshots";

withBrowser();

const DRAFT_KEY = "quorvanel.editorDraft.s1";

/** The messages of the markers the language service set on the model. */
async function markerMessages(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const h = window.__qvEditor!;
    const model = h.getEditorModel()!;
    return h
      .getEditorEngine()!
      .editor.getModelMarkers({ resource: model.uri })
      .map((m) => m.message);
  });
}

async function clickEditor(page: Page): Promise<void> {
  await page.locator(".monaco-editor .view-lines").click();
}

const banner = (page: Page) => page.getByTestId("unsaved-banner");

describe("the script editor's language service", { timeout: 90_000 }, () => {
  it("loads with every off-host request aborted and completes the script API", async () => {
    const { page, offHost } = await openEditor({
      setup: { script: { id: "s1", body: "Keyboard." } },
    });
    await editorReady(page);
    await clickEditor(page);
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Control+Space");
    const suggest = page.locator(".suggest-widget .monaco-list-row");
    await suggest.filter({ hasText: "TypeText" }).waitFor();
    expect(await suggest.allInnerTexts()).toEqual(
      expect.arrayContaining([expect.stringContaining("Press")]),
    );
    // The editor, its workers and its font are the page's own.
    expect(offHost).toEqual([]);
  });

  it("marks a syntax error and leaves a type error unmarked", async () => {
    const { page } = await openEditor({
      // A call with the wrong argument type, an unknown name, then a broken statement.
      setup: { script: { id: "s1", body: "Keyboard.TypeText(42);\nnoSuchName();\nlet = ;\n" } },
    });
    await editorReady(page);
    await page.waitForFunction(() => {
      const h = window.__qvEditor!;
      return (
        h.getEditorEngine()!.editor.getModelMarkers({ resource: h.getEditorModel()!.uri }).length >
        0
      );
    });
    const messages = await markerMessages(page);
    expect(messages.length).toBeGreaterThan(0);
    expect(messages.join("\n")).not.toMatch(/not assignable|Cannot find name/);
  });
});

/** Waits until completion after `Keyboard.` (at offset 9) lists TypeText. */
async function completionOffered(page: Page): Promise<void> {
  await page.evaluate(async () => {
    for (;;) {
      const h = window.__qvEditor;
      const model = h?.getEditorModel();
      if (h && model) {
        try {
          const ts = h.getEditorEngine()!.typescript;
          const worker = await (await ts.getJavaScriptWorker())(model.uri);
          const info = await worker.getCompletionsAtPosition(model.uri.toString(), 9);
          if (info?.entries?.some((e: { name: string }) => e.name === "TypeText")) return;
        } catch {
          // the service is still starting
        }
      }
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
}

describe("the language service's worker", { timeout: 120_000 }, () => {
  it.each([
    ["after the start's warm-up", true],
    ["while the warm-up still runs", false],
  ])("opened %s, the editor keeps one worker across visits", async (_when, waitForWarmUp) => {
    const { page } = await openEditor({
      setup: { script: { id: "s1", body: "Keyboard." }, openLater: true },
      prepare: noteWorkers,
    });
    if (waitForWarmUp) await page.waitForFunction(() => window.__qvEditorWarm === true);
    await page.getByTestId("open-editor").click();
    await completionOffered(page);
    await page.getByTestId("close-editor").click();
    await page.getByTestId("open-editor").click();
    await completionOffered(page);
    await page.waitForFunction(() => window.__qvEditorWarm === true);
    expect(await languageWorkerStarts(page)).toHaveLength(1);
  });
});

describe("drafts and saving", { timeout: 90_000 }, () => {
  it("restores a draft with its banner; undoing back to the saved text removes both", async () => {
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "const a = 1;" } },
      storage: { [DRAFT_KEY]: "const a = 2;" },
    });
    await editorReady(page);
    expect(await page.evaluate(() => window.__qvEditor!.getValue())).toBe("const a = 2;");
    await banner(page).getByText("Unsaved changes — press Ctrl+S to save").waitFor();
    await clickEditor(page);
    await page.keyboard.press("Control+z");
    await banner(page).waitFor({ state: "detached" });
    expect(await page.evaluate((k) => localStorage.getItem(k), DRAFT_KEY)).toBeNull();
    expect(await page.evaluate(() => window.__qvEditor!.getValue())).toBe("const a = 1;");
  });

  it.each([
    ["equal to the saved body", "same text"],
    ["for a script with no body", null],
  ])("a draft %s", async (_name, body) => {
    const draft = "same text";
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body } },
      storage: { [DRAFT_KEY]: draft },
    });
    await editorReady(page);
    expect(await page.evaluate(() => window.__qvEditor!.getValue())).toBe(draft);
    // Restored only when it differs from what is saved.
    expect(await banner(page).count()).toBe(body === draft ? 0 : 1);
  });

  it("saves on Ctrl+S; a failed save keeps the draft and says so", async () => {
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "a" } },
    });
    await editorReady(page);
    await clickEditor(page);
    await page.keyboard.press("Control+End");
    await page.keyboard.type("b");
    await banner(page).waitFor();
    expect(await page.evaluate((k) => localStorage.getItem(k), DRAFT_KEY)).toBe("ab");

    await page.evaluate(() => (window.__qvEditorHarness!.saveFails = true));
    await page.keyboard.press("Control+s");
    await banner(page)
      .getByText(/Save failed/)
      .waitFor();
    expect(await page.evaluate((k) => localStorage.getItem(k), DRAFT_KEY)).toBe("ab");
    expect(await page.evaluate(() => window.__qvSaved ?? [])).toEqual([]);

    await page.evaluate(() => (window.__qvEditorHarness!.saveFails = false));
    await page.keyboard.press("Control+s");
    await banner(page).waitFor({ state: "detached" });
    expect(await page.evaluate(() => window.__qvSaved)).toEqual(["ab"]);
    expect(await page.evaluate((k) => localStorage.getItem(k), DRAFT_KEY)).toBeNull();
  });
});

describe("the editor handle", { timeout: 90_000 }, () => {
  const BODY = "line1\nline2\nline3";
  // One editor for the block: each case starts from the same text and no decorations.
  let shared: Page | undefined;
  beforeAll(async () => {
    shared = (await openEditor({ setup: { script: { id: "s1", body: BODY } } })).page;
    await editorReady(shared);
  }, 90_000);
  const fresh = async () => {
    const page = shared!;
    await page.evaluate((body) => {
      const h = window.__qvEditor!;
      h.clearPendingDecorations();
      h.setValue(body);
    }, BODY);
    return page;
  };

  it.each([
    [
      "an end on the line after the last",
      { startLine: 2, startColumn: 1, endLine: 4, endColumn: 1 },
      true,
      "line1\nX",
    ],
    ["a start line of 0", { startLine: 0, startColumn: 1, endLine: 1, endColumn: 1 }, false, BODY],
    [
      "a start beyond the last line",
      { startLine: 4, startColumn: 1, endLine: 4, endColumn: 1 },
      false,
      BODY,
    ],
    [
      "an end before the start",
      { startLine: 2, startColumn: 1, endLine: 1, endColumn: 1 },
      false,
      BODY,
    ],
  ])("applyEdits with %s", async (_name, range, ok, text) => {
    const page = await fresh();
    const result = await page.evaluate(
      (r) => [
        window.__qvEditor!.applyEdits([{ ...r, newText: "X" }]),
        window.__qvEditor!.getValue(),
      ],
      range,
    );
    expect(result).toEqual([ok, text]);
  });

  it("replaceLinesInclusive and replaceRangeByOffsets keep within the text", async () => {
    const page = await fresh();
    const out = await page.evaluate((body) => {
      const h = window.__qvEditor!;
      const runs: [boolean, string][] = [];
      const run = (fn: () => boolean) => {
        runs.push([fn(), h.getValue()]);
        h.setValue(body);
      };
      run(() => h.replaceLinesInclusive(2, 99, "Z")); // clamped through the end
      run(() => h.replaceLinesInclusive(0, 1, "Z"));
      run(() => h.replaceLinesInclusive(3, 2, "Z"));
      run(() => h.replaceRangeByOffsets(0, body.length, "Y"));
      run(() => h.replaceRangeByOffsets(0, body.length + 1, "Y"));
      run(() => h.replaceRangeByOffsets(-1, 2, "Y"));
      return runs;
    }, BODY);
    expect(out).toEqual([
      [true, "line1\nZ"],
      [false, BODY],
      [false, BODY],
      [true, "Y"],
      [false, BODY],
      [false, BODY],
    ]);
  });

  it("a second flash replaces the first at once", async () => {
    const page = await fresh();
    const flashed = () =>
      page.evaluate(() =>
        window
          .__qvEditor!.getEditorModel()!
          .getAllDecorations()
          .filter((d) => d.options.className === "qv-flash")
          .map((d) => d.range.startLineNumber),
      );
    await page.evaluate(() => window.__qvEditor!.flashLineRangeInclusive(1, 1));
    expect(await flashed()).toEqual([1]);
    await page.evaluate(() => window.__qvEditor!.flashOffsets(12, 17));
    expect(await flashed()).toEqual([3]);
    // Invalid ranges do nothing, not even remove the current flash.
    await page.evaluate(() => {
      window.__qvEditor!.flashOffsets(5, 2);
      window.__qvEditor!.flashLineRangeInclusive(0, 2);
    });
    expect(await flashed()).toEqual([3]);
    await page.waitForFunction(
      () =>
        !window
          .__qvEditor!.getEditorModel()!
          .getAllDecorations()
          .some((d) => d.options.className === "qv-flash"),
    );
  });

  it("shows a diff zone with only its toolbar for an empty old text; its buttons keep caret and focus", async () => {
    const page = await fresh();
    await page.evaluate(() => {
      const h = window.__qvEditor!;
      h.setSelectionRange(1, 2, 1, 2);
      (window as unknown as { accepted: string[] }).accepted = [];
      h.addDiffDecorations(
        [
          { oldText: "", newStartLine: 2, newEndLine: 2, editId: "e1" },
          { oldText: "old a\n\nold b\n", newStartLine: 3, newEndLine: 3 },
          { oldText: "", newStartLine: 1, newEndLine: 1 },
        ],
        (id) => (window as unknown as { accepted: string[] }).accepted.push(id),
        () => {},
      );
    });
    const zones = page.locator(".qv-diff-zone");
    await expect.poll(() => zones.count()).toBe(2);
    const first = zones.nth(0);
    expect(await first.locator(".qv-diff-removed").count()).toBe(0);
    // The editor hides its zones from the accessibility tree: find the buttons as elements.
    expect(await first.locator("button").allInnerTexts()).toEqual(["Accept", "Reject"]);
    // Blank removed lines keep their row; no toolbar without an edit id.
    expect(await zones.nth(1).locator(".qv-diff-removed").allTextContents()).toEqual([
      "old a",
      " ",
      "old b",
    ]);
    expect(await zones.nth(1).locator("button").count()).toBe(0);
    // Decorations are drawn on the editor's next frame, not when they are set.
    await expect.poll(() => page.locator(".qv-diff-added").count()).toBe(3);

    await first.locator("button", { hasText: "Accept" }).click();
    const after = await page.evaluate(() => ({
      accepted: (window as unknown as { accepted: string[] }).accepted,
      caret: window.__qvEditor!.getSelectionRange(),
      focused: document.activeElement?.closest(".monaco-editor") !== null,
    }));
    expect(after).toEqual({
      accepted: ["e1"],
      caret: { startLine: 1, startColumn: 2, endLine: 1, endColumn: 2 },
      focused: true,
    });

    await page.evaluate(() => window.__qvEditor!.removeDiffViewZone("e1"));
    await expect.poll(() => zones.count()).toBe(1);
    await page.evaluate(() => window.__qvEditor!.clearPendingDecorations());
    await expect.poll(() => zones.count()).toBe(0);
    await expect.poll(() => page.locator(".qv-diff-added").count()).toBe(0);
  });
});

describe("editor preferences", { timeout: 90_000 }, () => {
  it('"auto" follows the application theme', async () => {
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "x" } },
    });
    await editorReady(page);
    const editorTheme = () =>
      page.evaluate(() =>
        document.querySelector(".monaco-editor")!.classList.contains("vs-dark") ? "dark" : "light",
      );
    expect(await editorTheme()).toBe("light");
    await page.getByTestId("app-dark").click();
    await expect.poll(editorTheme).toBe("dark");
    await page.getByTestId("app-light").click();
    await expect.poll(editorTheme).toBe("light");
  });

  it("the toolbar's font size stops at its bounds", async () => {
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "x" } },
      storage: { "editor-prefs": JSON.stringify({ fontSize: 23 }) },
    });
    await editorReady(page);
    const plus = page.getByRole("button", { name: "Increase font size" });
    await plus.click();
    expect(await page.getByTestId("editor-font-size").innerText()).toBe("24");
    expect(await plus.isDisabled()).toBe(true);
    const size = await page.evaluate(() => {
      const h = window.__qvEditor!;
      return h.getEditorEngine()!.editor.getEditors()[0]!.getRawOptions().fontSize;
    });
    expect(size).toBe(24);
  });
});

const entry = (log_type: string, message: string, timestamp = "14:03:07.250") => ({
  log_type,
  timestamp,
  message,
});

describe("the script output", { timeout: 90_000 }, () => {
  it("shows the count, bracketed types, ignores other scripts, and clears locally", async () => {
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "" } },
      logs: { s1: [entry("Info", "started"), entry("Warning", "slow")] },
    });
    const count = page.getByTestId("script-output-count");
    await count.getByText("2 entries").waitFor();
    const lines = page.getByTestId("script-output-line");
    expect(await lines.allInnerTexts()).toEqual([
      "14:03:07.250 started",
      "14:03:07.250 [WARNING] slow",
    ]);
    await page.evaluate(() => {
      const fake = window.__quorvanelFake!;
      const e = { log_type: "Error", timestamp: "14:03:08.000", message: "boom" } as const;
      fake.emit("script-log", ["other", e]);
      fake.emit("script-log", ["s1", e]);
    });
    await count.getByText("3 entries").waitFor();
    expect(await lines.last().innerText()).toBe("14:03:08.000 [ERROR] boom");

    await page.getByRole("button", { name: "Clear" }).click();
    await count.getByText("0 entries").waitFor();
    await page.evaluate(() =>
      window.__quorvanelFake!.emit("script-log", [
        "s1",
        { log_type: "Info", timestamp: "14:03:09.000", message: "again" },
      ]),
    );
    await count.getByText("1 entry").waitFor();
    // No assistant target: no hand-over controls at all.
    expect(await page.getByRole("button", { name: "Add to assistant" }).count()).toBe(0);
  });

  it("scrolls to new entries only while auto-scroll is on", async () => {
    const many = Array.from({ length: 60 }, (_, i) => entry("Info", `line ${i}`));
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "" } },
      logs: { s1: many },
    });
    await page.getByText("60 entries").waitFor();
    const list = page.getByTestId("script-output-list");
    const atBottom = () =>
      list.evaluate((el) => Math.abs(el.scrollHeight - el.clientHeight - el.scrollTop) < 2);
    await expect.poll(atBottom).toBe(true);

    await page.getByLabel("Auto-scroll").uncheck();
    await list.evaluate((el) => (el.scrollTop = 0));
    await page.evaluate(() =>
      window.__quorvanelFake!.emit("script-log", [
        "s1",
        { log_type: "Info", timestamp: "14:03:09.000", message: "new" },
      ]),
    );
    await page.getByText("61 entries").waitFor();
    expect(await list.evaluate((el) => el.scrollTop)).toBe(0);
    await page.getByLabel("Auto-scroll").check();
    await expect.poll(atBottom).toBe(true);
  });

  it("hands all lines or one line to the assistant when it gives a target", async () => {
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "" }, withAssistant: true, scriptName: "Farm" },
      logs: { s1: [entry("Error", "boom")] },
    });
    await page.getByText("1 entry").waitFor();
    await page.getByRole("button", { name: "Add to assistant" }).click();
    await page.getByText("Added to assistant").waitFor();
    await page.getByTestId("script-output-line").hover();
    await page.getByRole("button", { name: "Add this line to assistant" }).click();
    const sent = await page.evaluate(() => window.__qvAssistant!);
    expect(sent).toHaveLength(2);
    expect(sent[0]).toContain('I need help debugging this script "Farm".');
    expect(sent[1]).toContain("```text\n14:03:07.250 [ERROR] boom\n```");
  });
});

const SAMPLE = `// Types a greeting whenever F8 is pressed.
const greeting = "Hello from Quorvanel";

Hotkey.Register("F8", () => {
  Keyboard.TypeText(greeting);
  Console.Log(\`typed \${greeting.length} characters\`);
});
`;

describe("the editor with its output", { timeout: 90_000 }, () => {
  it.each(["light", "dark"] as const)("looks as kept in %s", async (scheme) => {
    const { page } = await openEditor({
      scheme,
      setup: { script: { id: "s1", body: SAMPLE } },
      logs: {
        s1: [
          entry("Info", "script started", "14:03:07.250"),
          entry("Warning", "F8 is also bound by another profile", "14:03:07.262"),
          entry("Error", "Keyboard.TypeText: the window lost focus", "14:03:09.511"),
          entry("Info", "typed 20 characters", "14:03:12.004"),
        ],
      },
    });
    await editorReady(page);
    await page.getByText("4 entries").waitFor();
    await tokenized(page, "Console");
    await page.mouse.move(0, 0);
    await hideEditorScrollbars(page);
    const png = await page.screenshot({ animations: "disabled" });
    expect(compareWithKept(`script-editor-${scheme}`, png).differingShare).toBeLessThanOrEqual(
      TOLERATED_SHARE,
    );
  });
});

describe("the run's error in the editor", { timeout: 90_000 }, () => {
  /** The markers of the run's error: [line, column, message]. */
  async function runMarkers(page: Page): Promise<[number, number, string][]> {
    return page.evaluate(() => {
      const h = window.__qvEditor!;
      return h
        .getEditorEngine()!
        .editor.getModelMarkers({ owner: "script-run", resource: h.getEditorModel()!.uri })
        .map((m) => [m.startLineNumber, m.startColumn, m.message] as [number, number, string]);
    });
  }
  const emit = (page: Page, event: "script-error" | "running-scripts-changed", payload: unknown) =>
    page.evaluate(([e, p]) => window.__quorvanelFake!.emit(e as never, p as never), [
      event,
      payload,
    ] as const);
  const MESSAGE =
    "Uncaught ReferenceError: Can't find variable: x (line 2, column 3) [f at 2:3 < global code at 3:1]";

  it("marks the error's place until the script is saved or started again", async () => {
    const { page } = await openEditor({
      withoutLanguageService: true,
      setup: { script: { id: "s1", body: "function f() {\n  x;\n}\nf();" } },
    });
    await editorReady(page);
    await emit(page, "script-error", ["other", "Uncaught Error: y (line 1)"]);
    await emit(page, "script-error", ["s1", MESSAGE]);
    await expect.poll(() => runMarkers(page)).toEqual([[2, 3, MESSAGE]]);

    await page.evaluate(() => window.__qvEditor!.save());
    await expect.poll(() => runMarkers(page)).toEqual([]);

    await emit(page, "script-error", ["s1", "Uncaught Error: z (line 40)"]);
    await expect.poll(() => runMarkers(page)).toEqual([[4, 1, "Uncaught Error: z (line 40)"]]);
    await emit(page, "running-scripts-changed", []);
    await emit(page, "running-scripts-changed", ["s1"]);
    await expect.poll(() => runMarkers(page)).toEqual([]);
  });
});
