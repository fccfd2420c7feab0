import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { openPage, withBrowser } from "./harness";
import "../../src/features/assistant/edits/harnessApi";

withBrowser();

async function openEdits(text: string): Promise<Page> {
  const page = await openPage("/assistant-edits-harness", {
    harness: true,
    prepare: (ctx) =>
      ctx.addInitScript(() => {
        window.__quorvanelFakeSetup = (fake) => {
          fake.handle("get_auth_token", () => "canned-token");
          fake.handle(
            "get_api_type_definitions",
            () => "declare const Keyboard: { Press(key: string): void };\n",
          );
          fake.handle("get_script_logs", () => [] as never);
        };
      }),
  });
  await page.waitForFunction(
    () => window.__qvEdits !== undefined && window.__qvEditor?.getEditorModel() != null,
  );
  await page.evaluate((t) => {
    window.__qvEditor!.setValue(t);
    window.__qvEdits!.startTurn();
  }, text);
  return page;
}

const run = (page: Page, tool: string, input: Record<string, unknown>) =>
  page.evaluate(
    ([tool, input]) => window.__qvEdits!.run(tool as string, input as Record<string, unknown>),
    [tool, input] as const,
  );

const value = (page: Page) => page.evaluate(() => window.__qvEditor!.getValue());

// The editor and its workers load in each page: on a busy machine that takes a while.
describe("the assistant's edits on the real editor", { timeout: 120_000 }, () => {
  it("asks before a search-and-replace edit while auto-apply is off", async () => {
    const page = await openEdits("const speed = 1;\n");
    await page.evaluate(() => window.__qvEdits!.setAutoApply(false));

    const skipped = run(page, "apply_script_edit", { old_text: "1", new_text: "2" });
    const dialog = page.getByRole("dialog", { name: "Apply AI script edit?" });
    await dialog.waitFor();
    // Both sides of the diff are there, read-only.
    await dialog.locator(".monaco-diff-editor").waitFor();
    await dialog.getByText("const speed = 2;").waitFor();
    await dialog.getByRole("button", { name: "Skip" }).click();
    expect(await skipped).toBe("User skipped applying this edit.");
    expect(await value(page)).toBe("const speed = 1;\n");

    const applied = run(page, "apply_script_edit", { old_text: "1", new_text: "2" });
    await dialog.getByRole("button", { name: "Apply" }).click();
    expect(await applied).toMatch(/^Success: replaced match 1\/1 \(lines 1–1\)\./);
    expect(await value(page)).toBe("const speed = 2;\n");
    await dialog.waitFor({ state: "detached" });
  });

  it("stopping the turn closes the dialog as a skip", async () => {
    const page = await openEdits("a();\n");
    await page.evaluate(() => window.__qvEdits!.setAutoApply(false));
    const result = run(page, "apply_script_edit", { old_text: "a", new_text: "b" });
    const dialog = page.getByRole("dialog", { name: "Apply AI script edit?" });
    await dialog.waitFor();
    await page.evaluate(() => window.__qvEdits!.stop());
    expect(await result).toBe("User skipped applying this edit.");
    await dialog.waitFor({ state: "detached" });
  });

  it("shows suggested edits in the bar and the editor, and settles them", async () => {
    const page = await openEdits("one();\ntwo();\nthree();\nfour();\n");
    await page.evaluate(() => window.__qvEdits!.setAutoApply(false));
    const edit = (line: number, text: string, intent?: string) => ({
      edits: [
        {
          start_line: line,
          start_column: 1,
          end_line: line,
          end_column: 99,
          new_text: text,
          intent,
        },
      ],
    });
    expect(await run(page, "apply_workspace_edit", edit(1, "ONE();", "Shout one"))).toMatch(
      /^Success: applied 1 edit\./,
    );
    expect(await run(page, "apply_workspace_edit", edit(3, "THREE();"))).toMatch(
      /^Success: applied 1 edit\./,
    );

    const bar = page.getByTestId("pending-edit-bar");
    await bar.getByText("Suggested edits").waitFor();
    await bar.getByText("2 pending").waitFor();
    // The editor shows each edit's old line under its own Accept and Reject.
    const zones = page.locator(".monaco-editor .view-zones");
    await zones.getByText("one();").waitFor();
    await zones.getByText("three();").waitFor();

    await zones.locator("button", { hasText: "Accept" }).first().click();
    await bar.getByText("1 pending · 1 accepted").waitFor();

    await bar.getByTitle("Expand edit list").click();
    const rows = page.getByTestId("pending-edit-list").locator("li");
    expect(await rows.allInnerTexts()).toEqual([
      expect.stringMatching(/^L1\s+Shout one/),
      expect.stringMatching(/^L3\s+Lines 3–3/),
    ]);
    await rows.nth(1).getByTitle("Reject this edit").click();
    await bar.waitFor({ state: "detached" });
    expect(await value(page)).toBe("ONE();\ntwo();\nthree();\nfour();\n");
    expect(
      await page.evaluate(() => localStorage.getItem("quorvanel.pendingEdits.edits-harness")),
    ).toBeNull();
  });

  it("reports the language service's errors and reads the structure with the parser", async () => {
    const page = await openEdits("function main() {\n  go();\n}\n");
    const result = await run(page, "apply_workspace_edit", {
      edits: [{ start_line: 2, start_column: 1, end_line: 2, end_column: 99, new_text: "  go(;" }],
    });
    // Both lists count: the syntax error and the name the script never declared.
    expect(result).toContain(
      " Validation found 2 errors:\n  - line 2 col 6: TS1005 ')' expected.\n  - line 2 col 3: TS2304 Cannot find name 'go'.",
    );

    expect(await page.evaluate(() => window.__qvEdits!.initParser())).toBe(true);
    expect(await run(page, "get_full_script", {})).toMatch(
      /\n\nTop-level functions:\n {2}main: lines 1–3$/,
    );
  });
});
