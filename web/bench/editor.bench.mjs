// The script editor in Chromium: the time from opening the editor page to an editor whose
// language service offers completion, and the application's first paint with and without the
// editor in the build. The builds are made here; nothing leaves the machine.
//   node bench/editor.bench.mjs [runs]
// The editor page is timed two ways: opened after the application's start has warmed the
// editor up (what a user does: start, then open a script; the goal), and opened straight from
// a navigation, where the page pays for everything itself (shown for comparison).
import { readFile } from "node:fs/promises";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const root = fileURLToPath(new URL("..", import.meta.url));
const RUNS = Number(process.argv[2] ?? 7);
// First paints differ by a few ms between builds and by far more between runs on a busy
// machine: more pairs, each pair in turn order, and the median of the pairs' differences.
const PAINT_PAIRS = Math.max(RUNS * 2, 9);
const EDITOR_GOAL_MS = 1000;
const PAINT_GOAL_MS = 50;
const DECLARATIONS =
  "interface KeyboardApi { TypeText(text: string): void }\ndeclare const Keyboard: KeyboardApi;\n";

/**
 * A build of the interface; without the editor, its module is replaced by an empty view and
 * its start-up warm-up by nothing. The test pages' build (`harness`) holds the editor page
 * the completion is timed on.
 */
async function buildInto(outDir, withEditor, mode = "production") {
  const stub = {
    name: "no-editor",
    enforce: "pre",
    resolveId(id) {
      return /features\/scripts\/editor\/(ScriptEditor|warmupSchedule)(\.tsx?)?$/.test(id)
        ? "\0no-editor"
        : null;
    },
    load(id) {
      return id === "\0no-editor"
        ? "export function ScriptEditor() { return null }\nexport default ScriptEditor;\n" +
            "export function warmEditorWhenIdle() { return Promise.resolve() }\n"
        : null;
    },
  };
  await build({
    root,
    mode,
    logLevel: "error",
    plugins: withEditor ? [] : [stub],
    build: { outDir, emptyOutDir: true },
  });
}

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".ttf": "font/ttf",
  ".wasm": "application/wasm",
};

/** Serves a build as the shell does: whole files from memory, no compression on the way. */
async function serve(outDir) {
  const cache = new Map();
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const file = path === "/" ? "/index.html" : path;
    try {
      if (!cache.has(file)) cache.set(file, await readFile(join(outDir, file)));
      const ext = file.slice(file.lastIndexOf("."));
      res.writeHead(200, { "content-type": TYPES[ext] ?? "application/octet-stream" });
      res.end(cache.get(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((r) => server.close(r)),
  };
}

async function newPage(browser, base, harness = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  await context.route(
    (url) => !url.href.startsWith(base),
    (route) => {
      const path = new URL(route.request().url()).pathname;
      const answers = {
        "/me": { id: "u1", email: "user@example.test", created_at: "2026-01-01T00:00:00Z" },
        "/profiles": [{ id: "global", name: "Default", file_path: null, mappings: [] }],
        "/macros": [],
      };
      return path in answers ? route.fulfill({ json: answers[path] }) : route.abort();
    },
  );
  await context.addInitScript(
    ({ decls, harness }) => {
      window.__qvEditorHarness = { script: { id: "bench", body: "Keyboard." }, ...harness };
      window.__quorvanelFakeSetup = (fake) => {
        fake.handle("get_auth_token", () => "canned-token");
        fake.handle("get_api_type_definitions", () => decls);
        fake.handle("get_script_logs", () => []);
      };
    },
    { decls: DECLARATIONS, harness },
  );
  return { context, page: await context.newPage() };
}

/** Waits in the page until completion after `Keyboard.` lists TypeText; the page's clock. */
function completionOffered() {
  return (async () => {
    for (;;) {
      const h = window.__qvEditor;
      const model = h?.getEditorModel();
      if (h && model) {
        const ts = h.getEditorEngine().typescript;
        try {
          const worker = await (await ts.getJavaScriptWorker())(model.uri);
          const info = await worker.getCompletionsAtPosition(model.uri.toString(), 9);
          if (info?.entries?.some((e) => e.name === "TypeText")) return performance.now();
        } catch {
          // the service is still starting
        }
      }
      await new Promise((r) => requestAnimationFrame(r));
    }
  })();
}

/** Milliseconds from navigation start until the editor page offers completion. */
async function editorReadyCold(browser, base) {
  const { context, page } = await newPage(browser, base);
  await page.goto(`${base}/#/editor-harness`);
  const ms = await page.evaluate(`(${completionOffered.toString()})()`);
  await context.close();
  return ms;
}

/**
 * Milliseconds from opening the editor, once the start's warm-up is done, until it offers
 * completion.
 */
async function editorReadyWarm(browser, base) {
  const { context, page } = await newPage(browser, base, { openLater: true });
  await page.goto(`${base}/#/editor-harness`);
  await page.waitForFunction(() => window.__qvEditorWarm === true, null, { timeout: 120_000 });
  const ms = await page.evaluate(`(async () => {
    const opened = performance.now();
    document.querySelector('[data-testid="open-editor"]').click();
    return (await (${completionOffered.toString()})()) - opened;
  })()`);
  await context.close();
  return ms;
}

/** The first contentful paint of the application's start page. */
/**
 * The first contentful paint of the application's start page, and what the page fetched
 * before it: the scripts and styles on the way to the paint, which a busy machine does not
 * change.
 */
async function firstPaint(browser, base) {
  const { context, page } = await newPage(browser, base);
  await page.goto(`${base}/#/macros`);
  await page.getByTestId("title-bar").waitFor();
  const paint = await page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const e = list.getEntriesByName("first-contentful-paint")[0];
          if (!e) return;
          const before = performance
            .getEntriesByType("resource")
            .filter((r) => r.startTime < e.startTime && new URL(r.name).pathname !== "/")
            .map((r) => ({ file: new URL(r.name).pathname, bytes: r.decodedBodySize }));
          resolve({ ms: e.startTime, before });
        }).observe({ type: "paint", buffered: true });
      }),
  );
  await context.close();
  return paint;
}

/** The start path as "N kB in k files", and its files, from one run's paint. */
function startPath(paint) {
  const kb = paint.before.reduce((sum, r) => sum + r.bytes, 0) / 1024;
  return {
    summary: `${kb.toFixed(0)} kB in ${paint.before.length} files`,
    files: paint.before.map((r) => r.file.replace(/-[\w-]{8}(\.\w+)$/, "$1")).sort(),
  };
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
/** The middle half of the runs, as "low-high". */
const quartiles = (xs) => {
  const s = sorted(xs);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `${at(0.25).toFixed(0)}..${at(0.75).toFixed(0)}`;
};

const work = mkdtempSync(join(tmpdir(), "qv-editor-bench-"));
const withDir = join(work, "with");
const withoutDir = join(work, "without");
const harnessDir = join(work, "harness");
let failed = false;
try {
  await buildInto(withDir, true);
  await buildInto(withoutDir, false);
  await buildInto(harnessDir, true, "harness");
  const withServer = await serve(withDir);
  const withoutServer = await serve(withoutDir);
  const harnessServer = await serve(harnessDir);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const readyWarm = [];
  const readyCold = [];
  const paintWith = [];
  const paintWithout = [];
  // Warm the disk cache once for each build; then pairs in turn order (with first, then
  // without first), so a load change or a first-of-pair effect hits both builds alike.
  const pathWith = startPath(await firstPaint(browser, withServer.url));
  const pathWithout = startPath(await firstPaint(browser, withoutServer.url));
  // The paints first: an editor's work winding down must not land on one side.
  for (let i = 0; i < PAINT_PAIRS; i++) {
    const order = i % 2 ? [withoutServer, withServer] : [withServer, withoutServer];
    for (const server of order) {
      (server === withServer ? paintWith : paintWithout).push(
        (await firstPaint(browser, server.url)).ms,
      );
    }
  }
  for (let i = 0; i < RUNS; i++) {
    readyWarm.push(await editorReadyWarm(browser, harnessServer.url));
    readyCold.push(await editorReadyCold(browser, harnessServer.url));
  }
  await browser.close();
  await withServer.close();
  await withoutServer.close();
  await harnessServer.close();

  const r = median(readyWarm);
  const differences = paintWith.map((x, i) => x - paintWithout[i]);
  const d = median(differences);
  // On a busy machine single paints swing by far more than the goal: the middle half of the
  // pairs' differences says whether their median can be trusted.
  const s = sorted(differences);
  const spread = s[Math.floor(0.75 * s.length)] - s[Math.floor(0.25 * s.length)];
  const judged = spread <= 4 * PAINT_GOAL_MS;
  const rows = [
    [
      "editor page to completion (median)",
      `${r.toFixed(0)} ms`,
      `< ${EDITOR_GOAL_MS} ms`,
      r < EDITOR_GOAL_MS,
    ],
    ["same, opened cold from navigation", `${median(readyCold).toFixed(0)} ms`, "-", null],
    ["first paint, editor in the build", `${median(paintWith).toFixed(0)} ms`, "-", null],
    ["first paint, editor left out", `${median(paintWithout).toFixed(0)} ms`, "-", null],
    [
      "first paint difference (median of pairs)",
      `${d.toFixed(0)} ms`,
      `<= ${PAINT_GOAL_MS} ms`,
      Math.abs(d) <= PAINT_GOAL_MS && judged,
    ],
  ];
  const load = loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
  console.log(
    `editor benchmark, ${RUNS} editor runs, ${PAINT_PAIRS} paint pairs; load average ${load} on ${cpus().length} cores`,
  );
  for (const [name, figure, goal, met] of rows) {
    console.log(
      `${name.padEnd(40)} ${figure.padStart(9)}  goal ${goal.padEnd(10)} ${met === null ? "" : met ? "yes" : "NO"}`,
    );
    if (met === false) failed = true;
  }
  const list = (xs) => xs.map((x) => x.toFixed(0)).join(" ");
  console.log(`runs: ready after warm-up ${list(readyWarm)} (middle half ${quartiles(readyWarm)})`);
  console.log(`runs: ready cold ${list(readyCold)} (middle half ${quartiles(readyCold)})`);
  console.log(`runs: paint with ${list(paintWith)}; without ${list(paintWithout)}`);
  console.log(
    `runs: paint differences ${list(differences)} (middle half ${quartiles(differences)})`,
  );
  if (!judged) {
    console.log(
      `first paint: the middle half of the differences spans ${spread.toFixed(0)} ms: too busy a machine to judge`,
    );
  }
  console.log(
    `before first paint: with the editor ${pathWith.summary}; without ${pathWithout.summary}`,
  );
  const onlyWith = pathWith.files.filter((f) => !pathWithout.files.includes(f));
  const onlyWithout = pathWithout.files.filter((f) => !pathWith.files.includes(f));
  console.log(
    `before first paint, files of one build only: with ${onlyWith.join(" ") || "none"}; without ${onlyWithout.join(" ") || "none"}`,
  );
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
