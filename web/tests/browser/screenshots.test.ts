// The kept-picture check itself: it must fail where it has nothing to compare with.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PNG } from "pngjs";
import { compareWithKept } from "./screenshots";

function solid(width: number, height: number, grey: number): Buffer {
  const png = new PNG({ width, height });
  png.data.fill(grey);
  for (let i = 3; i < png.data.length; i += 4) png.data[i] = 255;
  return PNG.sync.write(png);
}

const made: string[] = [];
function dirs() {
  const root = mkdtempSync(join(tmpdir(), "qv-shots-"));
  made.push(root);
  return { kept: join(root, "kept") + "/", results: join(root, "results") + "/" };
}

afterEach(() => {
  vi.unstubAllEnvs();
  for (const d of made.splice(0)) rmSync(d, { recursive: true, force: true });
});

describe("kept screenshots", () => {
  it("fails when no picture is kept, keeping none, and leaves the run's picture", () => {
    const d = dirs();
    expect(() => compareWithKept("frame", solid(4, 4, 10), d)).toThrow(/UPDATE_SCREENSHOTS=1/);
    expect(existsSync(`${d.kept}frame.png`)).toBe(false);
    expect(existsSync(`${d.results}frame.png`)).toBe(true);
  });

  it("writes the picture only when asked, and compares with it afterwards", () => {
    const d = dirs();
    vi.stubEnv("UPDATE_SCREENSHOTS", "1");
    expect(compareWithKept("frame", solid(4, 4, 10), d).written).toBe(true);
    vi.unstubAllEnvs();
    expect(compareWithKept("frame", solid(4, 4, 10), d)).toEqual({
      written: false,
      differingShare: 0,
    });
    expect(compareWithKept("frame", solid(4, 4, 200), d).differingShare).toBe(1);
    expect(compareWithKept("frame", solid(5, 4, 10), d).differingShare).toBe(1);
  });
});
