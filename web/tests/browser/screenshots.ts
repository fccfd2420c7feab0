// Kept screenshots: each run compares the page with the kept picture; only UPDATE_SCREENSHOTS=1
// writes it anew. A missing picture fails (a check against nothing would pass anything); it
// and a mismatch leave the new one in test-results/.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { PNG } from "pngjs";

const keptDir = fileURLToPath(new URL("../screenshots/", import.meta.url));
const resultDir = fileURLToPath(new URL("../../test-results/", import.meta.url));

/** Share of pixels that may differ (anti-aliasing of text between font versions). */
const TOLERATED_SHARE = 0.005;
const CHANNEL_SLACK = 24;

export interface Comparison {
  written: boolean;
  differingShare: number;
}

/** The folders of the kept pictures and of this run's (tests of this file give their own). */
export interface ScreenshotDirs {
  kept: string;
  results: string;
}

export function compareWithKept(
  name: string,
  png: Buffer,
  dirs: ScreenshotDirs = { kept: keptDir, results: resultDir },
): Comparison {
  const kept = `${dirs.kept}${name}.png`;
  if (process.env.UPDATE_SCREENSHOTS === "1") {
    mkdirSync(dirs.kept, { recursive: true });
    writeFileSync(kept, png);
    return { written: true, differingShare: 0 };
  }
  if (!existsSync(kept)) {
    mkdirSync(dirs.results, { recursive: true });
    writeFileSync(`${dirs.results}${name}.png`, png);
    throw new Error(
      `no kept screenshot ${kept} (this run's is in test-results/${name}.png); ` +
        "run the browser tests with UPDATE_SCREENSHOTS=1 to keep it",
    );
  }
  const a = PNG.sync.read(readFileSync(kept));
  const b = PNG.sync.read(png);
  let share = 1;
  if (a.width === b.width && a.height === b.height) {
    let differing = 0;
    for (let i = 0; i < a.data.length; i += 4) {
      for (let c = 0; c < 3; c++) {
        if (Math.abs(a.data[i + c]! - b.data[i + c]!) > CHANNEL_SLACK) {
          differing++;
          break;
        }
      }
    }
    share = differing / (a.width * a.height);
  }
  if (share > TOLERATED_SHARE) {
    mkdirSync(dirs.results, { recursive: true });
    writeFileSync(`${dirs.results}${name}.png`, png);
  }
  return { written: false, differingShare: share };
}

/** The colour of one pixel of a PNG, as [r, g, b]. */
export function pixel(png: Buffer, x: number, y: number): [number, number, number] {
  const image = PNG.sync.read(png);
  const i = (y * image.width + x) * 4;
  return [image.data[i]!, image.data[i + 1]!, image.data[i + 2]!];
}

export { TOLERATED_SHARE };
