// A large macro set in the built interface, in Chromium: how soon 10,000 macros show once the
// service's answer is there, the page's elements against a set a tenth the size, the frame
// rate while the grid scrolls (beside a pane of plain cards scrolled alike), the command
// palette over the set (its elements, how soon it opens and finds the last macro), the script
// the first paint waits for, what of the editor loads before the list shows, and how often
// the list is read on a user's way through it.
// Each row has the 1-minute load beside it, taken when its figure was. The build is made
// here; the service and the core are answered in the browser (the core's pushes taken as the
// shell's bridge takes them); nothing leaves the machine.
//   node bench/macros.bench.mjs [runs]
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const root = fileURLToPath(new URL("..", import.meta.url));
const RUNS = Number(process.argv[2] ?? 5);
const SHOWN_GOAL_MS = 1000;
const FPS_GOAL = 60;
// A frame is late when it comes a vsync after its time: the rate counts whole frames.
const LATE_FRAME_MS = 1.5 * (1000 / 60);
const ENTRY_GOAL_KB = 500;
const DOM_GROWTH_GOAL = 1.1;
const SCROLL_FRAMES = 180;
// Frames scrolled alike on the grid and the reference before the count starts: a pane's first
// scroll frames after its page was set up come late on a busy machine, plain cards too.
const WARM_UP_FRAMES = 10;
// The characters of a piece the shell's bridge hands a record push on in.
const BRIDGE_PIECE = 256 << 10;
const EDITOR_CODE =
  /\/assets\/(ScriptEditor|languageWorker|warmup|themes|tsMode|editor\.worker|ts\.worker)-[\w-]+\.js$/;

const step = (i) => ({
  event_type: "Keyboard",
  delay: 10 + (i % 7),
  data: { scan_code: 30, virtual_key: 65, flags: i % 2 ? 0x80 : 0, delay: 0 },
});
/** `count` macros of 20 steps in the global profile, and one program's profile. */
function account(count) {
  const macros = Array.from({ length: count }, (_, i) => ({
    id: `m${i}`,
    name: `Macro ${i + 1}`,
    description: "",
    profile_id: "global",
    content: Array.from({ length: 20 }, (_, s) => step(s)),
  }));
  const profiles = [
    { id: "global", name: "Default", file_path: null, mappings: [] },
    { id: "editor", name: "", file_path: "/usr/bin/gedit", mappings: [] },
  ];
  return { macros, profiles, body: JSON.stringify(macros) };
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

/** A signed-in page over `data`; `calls` counts the list's reads and holds the writes. */
async function newPage(browser, base, data, calls = { listReads: 0 }, hold = Promise.resolve()) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route(
    (url) => !url.href.startsWith(base),
    async (route) => {
      const request = route.request();
      const path = new URL(request.url()).pathname;
      const method = request.method();
      if (method === "GET" && path === "/me") {
        return route.fulfill({
          json: { id: "u1", email: "user@example.test", created_at: "2026-01-01T00:00:00Z" },
        });
      }
      if (method === "GET" && path === "/profiles") return route.fulfill({ json: data.profiles });
      if (method === "GET" && path === "/macros") {
        calls.listReads++;
        await hold;
        return route.fulfill({ body: data.body, contentType: "application/json" });
      }
      const [, kind, id] = path.split("/");
      const record = (kind === "macros" ? data.macros : data.profiles).find((r) => r.id === id);
      if (!record) return route.fulfill({ status: 404, json: { errors: [{ detail: "No" }] } });
      if (method === "PATCH")
        return route.fulfill({ json: { ...record, ...request.postDataJSON() } });
      return route.fulfill({ json: record });
    },
  );
  await context.addInitScript((piece) => {
    window.__quorvanelFakeSetup = (fake) => {
      fake.handle("get_auth_token", () => "canned-token");
      // A record push as the shell's bridge takes it: its texts joined into pieces of `piece`
      // characters in the page, and the pieces handed on, unparsed; the core parses them and
      // answers the set's number. The fake alone would join all 20 MiB and parse them in the
      // page, in one task, and hold what it parsed, which no user's page does.
      let set = 0;
      fake.invokeJson = (command, argsJson) => {
        const texts = typeof argsJson === "string" ? [argsJson] : argsJson;
        const pieces = [];
        let group = [];
        let size = 0;
        const close = () => {
          if (group.length > 0) pieces.push(group.join(""));
          group = [];
          size = 0;
        };
        for (const text of texts) {
          if (size + text.length > piece) close();
          group.push(text);
          size += text.length;
        }
        close();
        fake.calls.push({ command, args: null, pieces: pieces.length });
        return Promise.resolve(command === "update_profiles" ? null : ++set);
      };
    };
  }, BRIDGE_PIECE);
  return { context, page: await context.newPage() };
}

/**
 * In the page: the milliseconds from the end of the list's answer to the frame that shows
 * its first card, the page's elements then, and the editor's files fetched by then.
 */
function shownAfterData() {
  return new Promise((resolve) => {
    const poll = () => {
      if (!document.querySelector('[data-testid="macro-card"]')) return requestAnimationFrame(poll);
      // The next frame's start: the one with the cards has been drawn.
      requestAnimationFrame(() => {
        const shown = performance.now();
        const resources = performance.getEntriesByType("resource");
        const list = resources.find((r) => new URL(r.name).pathname === "/macros");
        resolve({
          ms: list ? shown - list.responseEnd : NaN,
          elements: document.getElementsByTagName("*").length,
          files: resources.filter((r) => r.startTime < shown).map((r) => r.name),
        });
      });
    };
    poll();
  });
}

/**
 * Opens the list, its answer held until the page's code is in and its header drawn: what
 * is timed is the list's own way to the screen, not the page's start.
 */
async function openList(browser, base, data) {
  let release;
  const hold = new Promise((resolve) => (release = resolve));
  const { context, page } = await newPage(browser, base, data, undefined, hold);
  await page.goto(`${base}/#/macros/global`);
  await page.locator("h1").waitFor();
  release();
  const shown = await page.evaluate(`(${shownAfterData.toString()})()`);
  return { context, page, shown };
}

/**
 * Frames per second while the grid scrolls a step each frame, and the late frames; counted
 * after the warm-up's frames, which scroll alike (their late frames are told apart).
 */
async function scrolling(page) {
  return page.evaluate(
    ({ frames, warmUp, late }) =>
      new Promise((resolve) => {
        const pane = document.querySelector('[data-testid="detail-pane"]');
        const times = [];
        const tick = (t) => {
          times.push(t);
          pane.scrollTop += 90;
          if (times.length < warmUp + frames) return requestAnimationFrame(tick);
          const gaps = times.slice(1).map((x, i) => x - times[i]);
          const counted = gaps.slice(warmUp);
          resolve({
            fps: (1000 * counted.length) / (times.at(-1) - times[warmUp]),
            late: counted.filter((g) => g > late).length,
            warmUpLate: gaps.slice(0, warmUp).filter((g) => g > late).length,
            frames: counted.length,
            scrolled: pane.scrollTop,
          });
        };
        requestAnimationFrame(tick);
      }),
    { frames: SCROLL_FRAMES, warmUp: WARM_UP_FRAMES, late: LATE_FRAME_MS },
  );
}

/**
 * The same scroll over a pane of plain cards drawn once, none added while scrolling: what
 * this browser on this machine's load gives at best, beside which the grid's rate is read.
 */
async function referenceScrolling(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const card =
    '<div style="height:164px;margin:0 0 12px;border:1px solid #ccc;border-radius:12px;padding:14px">' +
    "<h3>Macro</h3><p>20 events 260ms</p><p>No hotkey</p><button>Add hotkey</button></div>";
  await page.setContent(
    `<div data-testid="detail-pane" style="height:800px;overflow:auto">${card.repeat(2000)}</div>`,
  );
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  const rate = await scrolling(page);
  await context.close();
  return rate;
}

/** The list's reads from sign-in through a card's edit and save, another profile and back. */
async function readsOnTheWay(browser, base, data) {
  const calls = { listReads: 0 };
  const { context, page } = await newPage(browser, base, data, calls);
  await page.goto(`${base}/#/macros/global`);
  await page.getByRole("heading", { name: "Macro 1", exact: true }).click();
  const field = page.getByTestId("macro-name");
  await field.waitFor();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="macro-name"]')?.value === "Macro 1",
  );
  await field.fill("Macro one");
  await page.getByTestId("save-macro").click();
  await page.getByText("Macro saved").first().waitFor();
  await page.goBack();
  await page.getByRole("heading", { name: "Macro one", exact: true }).waitFor();
  await page.getByTestId("profile-list").getByText("gedit").click();
  await page.getByText("No items yet").waitFor();
  await page.getByTestId("profile-list").getByText("Global").click();
  await page.getByRole("heading", { name: "Macro one", exact: true }).waitFor();
  await context.close();
  return calls.listReads;
}

/** The entry script and what index.html preloads: what the first paint waits for. */
function entryScript(outDir) {
  const html = readFileSync(join(outDir, "index.html"), "utf8");
  const files = [
    ...html.matchAll(/<script[^>]+src="([^"]+\.js)"/g),
    ...html.matchAll(/<link[^>]+rel="modulepreload"[^>]+href="([^"]+\.js)"/g),
  ].map((m) => m[1]);
  return files.reduce((sum, f) => sum + statSync(join(outDir, f)).size, 0) / 1024;
}

/** Script bytes the page fetched before its first contentful paint. */
async function scriptBeforePaint(browser, base, data) {
  const { context, page } = await newPage(browser, base, data);
  await page.goto(`${base}/#/macros/global`);
  const kb = await page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const paint = list.getEntriesByName("first-contentful-paint")[0];
          if (!paint) return;
          const bytes = performance
            .getEntriesByType("resource")
            .filter((r) => r.name.endsWith(".js") && r.startTime < paint.startTime)
            .reduce((sum, r) => sum + r.decodedBodySize, 0);
          resolve(bytes / 1024);
        }).observe({ type: "paint", buffered: true });
      }),
  );
  await context.close();
  return kb;
}

/**
 * In the page: the palette opened by Ctrl+K, the milliseconds to the frame after its entries
 * are drawn, and its elements then; then the milliseconds from typing `search` to the
 * frame after the macros' first entry reads it.
 */
function paletteTimes(search) {
  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const until = async (ready) => {
    while (!ready()) await nextFrame();
    await nextFrame();
    return performance.now();
  };
  return (async () => {
    const opened = performance.now();
    window.dispatchEvent(
      new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true }),
    );
    const drawn = await until(() => document.querySelector("[role=listbox] [role=option]"));
    const elements = document
      .querySelector("[data-testid=command-palette]")
      .getElementsByTagName("*").length;
    const input = document.querySelector("[role=combobox]");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const typed = performance.now();
    setValue.call(input, search);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const found = await until(() =>
      document
        .querySelector("[role=listbox] [role=group][aria-label=Macros] [role=option]")
        ?.textContent.startsWith(search),
    );
    return { open: drawn - opened, elements, search: found - typed };
  })();
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const work = mkdtempSync(join(tmpdir(), "qv-macros-bench-"));
let failed = false;
try {
  await build({ root, logLevel: "error", build: { outDir: work, emptyOutDir: true } });
  const server = await serve(work);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const large = account(10_000);
  const small = account(1_000);
  const shownLarge = [];
  const shownSmall = [];
  let elementsLarge = 0;
  let elementsSmall = 0;
  let editorFiles = 0;
  let scroll;
  const paletteLarge = [];
  let paletteElementsLarge = 0;
  let paletteElementsSmall = 0;
  // The load when each figure was taken.
  const loads = {};
  const load = () => loadavg()[0];
  // A first run of each warms the disk cache and the browser's compile cache.
  for (const data of [large, small])
    await (await openList(browser, server.url, data)).context.close();
  for (let i = 0; i < RUNS; i++) {
    for (const [data, times] of [
      [large, shownLarge],
      [small, shownSmall],
    ]) {
      const { context, page, shown } = await openList(browser, server.url, data);
      times.push(shown.ms);
      const last = `Macro ${data.macros.length}`;
      if (data === large) {
        loads.shown = load();
        elementsLarge = Math.max(elementsLarge, shown.elements);
        editorFiles = Math.max(editorFiles, shown.files.filter((f) => EDITOR_CODE.test(f)).length);
        // The last run scrolls: the pane has settled, as a user's would have.
        if (i === RUNS - 1) {
          scroll = await scrolling(page);
          loads.scroll = load();
        }
        const palette = await page.evaluate(
          `(${paletteTimes.toString()})(${JSON.stringify(last)})`,
        );
        paletteLarge.push(palette);
        paletteElementsLarge = Math.max(paletteElementsLarge, palette.elements);
        loads.palette = load();
      } else {
        const palette = await page.evaluate(
          `(${paletteTimes.toString()})(${JSON.stringify(last)})`,
        );
        paletteElementsSmall = Math.max(paletteElementsSmall, palette.elements);
      }
      if (data !== large) {
        elementsSmall = Math.max(elementsSmall, shown.elements);
      }
      await context.close();
    }
  }
  const reference = await referenceScrolling(browser);
  loads.reference = load();
  const reads = await readsOnTheWay(browser, server.url, large);
  loads.reads = load();
  const beforePaint = await scriptBeforePaint(browser, server.url, large);
  loads.paint = load();
  await browser.close();
  await server.close();

  const entry = entryScript(work);
  const shown = median(shownLarge);
  const growth = elementsLarge / elementsSmall;
  const rows = [
    [
      "10,000 macros shown after the data (median)",
      `${shown.toFixed(0)} ms`,
      `< ${SHOWN_GOAL_MS} ms`,
      shown < SHOWN_GOAL_MS,
      loads.shown,
    ],
    [
      "1,000 macros shown after the data (median)",
      `${median(shownSmall).toFixed(0)} ms`,
      "-",
      null,
      loads.shown,
    ],
    [
      "page elements, 10,000 macros",
      `${elementsLarge}`,
      `<= ${DOM_GROWTH_GOAL}x 1,000's`,
      growth <= DOM_GROWTH_GOAL,
      loads.shown,
    ],
    ["page elements, 1,000 macros", `${elementsSmall}`, "-", null, loads.shown],
    [
      "scrolling 10,000 macros, whole frames",
      `${scroll.fps.toFixed(1)} fps`,
      `${FPS_GOAL} fps`,
      // A rate within a frame of 60 in the run, and no frame a vsync late.
      scroll.fps >= FPS_GOAL * (1 - 1 / scroll.frames) - 0.5 && scroll.late === 0,
      loads.scroll,
    ],
    [
      "scrolling plain cards drawn once (reference)",
      `${reference.fps.toFixed(1)} fps`,
      "-",
      null,
      loads.reference,
    ],
    [
      "palette elements, 10,000 macros",
      `${paletteElementsLarge}`,
      `<= ${DOM_GROWTH_GOAL}x 1,000's`,
      paletteElementsLarge / paletteElementsSmall <= DOM_GROWTH_GOAL,
      loads.palette,
    ],
    ["palette elements, 1,000 macros", `${paletteElementsSmall}`, "-", null, loads.palette],
    [
      "palette opened over 10,000 macros (median)",
      `${median(paletteLarge.map((p) => p.open)).toFixed(0)} ms`,
      "-",
      null,
      loads.palette,
    ],
    [
      "palette finds the last of 10,000 (median)",
      `${median(paletteLarge.map((p) => p.search)).toFixed(0)} ms`,
      "-",
      null,
      loads.palette,
    ],
    [
      "first paint's script (entry)",
      `${entry.toFixed(0)} kB`,
      `< ${ENTRY_GOAL_KB} kB`,
      entry < ENTRY_GOAL_KB,
      loads.paint,
    ],
    [
      "script fetched before the first paint",
      `${beforePaint.toFixed(0)} kB`,
      "-",
      null,
      loads.paint,
    ],
    [
      "editor files fetched before the list shows",
      `${editorFiles}`,
      "0",
      editorFiles === 0,
      loads.shown,
    ],
    ["list reads, sign-in to a saved card and back", `${reads}`, "1", reads === 1, loads.reads],
  ];
  const average = loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
  console.log(
    `macro set benchmark, ${RUNS} runs; load average ${average} on ${cpus().length} cores`,
  );
  for (const [name, figure, goal, met, at] of rows) {
    console.log(
      `${name.padEnd(46)} ${figure.padStart(9)}  goal ${goal.padEnd(16)} ${(met === null ? "" : met ? "yes" : "NO").padEnd(3)}  load ${at.toFixed(1)}`,
    );
    if (met === false) failed = true;
  }
  const list = (xs) => xs.map((x) => x.toFixed(0)).join(" ");
  console.log(`runs: 10,000 shown ${list(shownLarge)}; 1,000 shown ${list(shownSmall)}`);
  console.log(
    `scroll: ${scroll.frames} frames, ${scroll.late} late (over ${LATE_FRAME_MS.toFixed(1)} ms), ${scroll.scrolled} px; ` +
      `reference ${reference.late} late; grid at ${((100 * scroll.fps) / reference.fps).toFixed(0)}% of the reference's rate; ` +
      `late in the ${WARM_UP_FRAMES} warm-up frames before: grid ${scroll.warmUpLate}, reference ${reference.warmUpLate}`,
  );
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
