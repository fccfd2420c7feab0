// The interface the application embeds carries no test page; the test pages' build does.
import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { EDITOR_CODE } from "./harness";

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

describe("the editor's code the tests can keep out", () => {
  // Pages that never show an editor block these chunks; a renamed chunk would let the
  // warm-up run there again unnoticed, one the page needs at its start would break them all.
  it("is chunks of their own, none of them loaded by the page's start", () => {
    const names = readdirSync(`${root}/dist/assets`).map((name) => `/assets/${name}`);
    const blocked = names.filter((name) => EDITOR_CODE.test(name));
    expect(blocked.map((name) => /\/assets\/([\w.]+)-/.exec(name)![1]).sort()).toEqual([
      "ScriptEditor",
      "editor.worker",
      "languageWorker",
      "themes",
      "ts.worker",
      "tsMode",
      "warmup",
    ]);
    const start = readFileSync(`${root}/dist/index.html`, "utf8");
    for (const name of blocked) expect(start).not.toContain(name);
  });
});
