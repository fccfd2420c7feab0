// The interface the application embeds carries no test page; the test pages' build does.
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../..", import.meta.url));

/** The text of every script of a build. */
function scripts(dir: string): string {
  const assets = `${root}/${dir}/assets`;
  return readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .map((name) => readFileSync(`${assets}/${name}`, "utf8"))
    .join("\n");
}

describe("test pages", () => {
  it.each(["/editor-harness", "/assistant-edits-harness", "__qvEditorHarness", "__qvEdits"])(
    "%s is in the test pages' build only",
    (text) => {
      expect(scripts("dist-harness")).toContain(text);
      expect(scripts("dist")).not.toContain(text);
    },
  );
});
