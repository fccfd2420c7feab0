import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import type { Plugin } from "vite";
import { fileURLToPath, URL } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

const version = (
  JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as {
    version: string;
  }
).version;

/** The short revision of the sources; a build outside a git checkout says so. */
function revision(): string {
  try {
    return execFileSync("git", ["rev-parse", "--short", "HEAD"], {
      cwd: fileURLToPath(new URL(".", import.meta.url)),
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).trim();
  } catch {
    return "unknown";
  }
}

/** The script parser's two WebAssembly modules, served and emitted at the site root. */
function parserModules(): Plugin {
  const files: Record<string, string> = {
    "web-tree-sitter.wasm": "web-tree-sitter/web-tree-sitter.wasm",
    "tree-sitter-javascript.wasm": "tree-sitter-javascript/tree-sitter-javascript.wasm",
  };
  const read = (name: string) =>
    readFileSync(fileURLToPath(new URL(`./node_modules/${files[name]}`, import.meta.url)));
  return {
    name: "quorvanel-parser-modules",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = req.url?.split("?")[0]?.slice(1) ?? "";
        if (!(name in files)) return next();
        res.setHeader("Content-Type", "application/wasm");
        res.end(read(name));
      });
    },
    generateBundle() {
      for (const name of Object.keys(files)) {
        this.emitFile({ type: "asset", fileName: name, source: read(name) });
      }
    },
  };
}

/**
 * The test pages' build (`--mode harness`): the same page with the test entry in place of the
 * application's, into its own folder, so the shipped interface carries none of them.
 */
function harnessEntry(): Plugin {
  return {
    name: "quorvanel-harness-entry",
    transformIndexHtml: {
      order: "pre",
      handler: (html) => {
        const entry = '<script type="module" src="/src/main.tsx"></script>';
        if (!html.includes(entry)) throw new Error("index.html has no /src/main.tsx entry");
        return html.replace(entry, '<script type="module" src="/src/harness/main.tsx"></script>');
      },
    },
  };
}

/**
 * The unit tests' files that mock a module. The others share their workers, which is half the
 * run's time; a mock registered in a shared worker would stay for the files after it, so these
 * run alone in theirs.
 */
function filesMockingModules(): string[] {
  const root = fileURLToPath(new URL(".", import.meta.url));
  return readdirSync(`${root}src`, { recursive: true, encoding: "utf8" })
    .filter((path) => /\.test\.tsx?$/.test(path))
    .map((path) => `src/${path}`)
    .filter((path) => /\bvi\.(mock|doMock)\(/.test(readFileSync(`${root}${path}`, "utf8")))
    .sort();
}

const mockingFiles = filesMockingModules();

export default defineConfig(({ mode }) => ({
  define: {
    __QV_VERSION__: JSON.stringify(version),
    __QV_REVISION__: JSON.stringify(revision() || "unknown"),
  },
  plugins: [
    react(),
    tailwindcss(),
    parserModules(),
    ...(mode === "harness" ? [harnessEntry()] : []),
  ],
  resolve: {
    alias: [
      // The script policy is one source with the service's moderation.
      {
        find: /^@shared\/(.*)$/,
        replacement: fileURLToPath(new URL("../devservice/src/shared/", import.meta.url)) + "$1",
      },
      { find: "@", replacement: fileURLToPath(new URL("./src", import.meta.url)) },
      // The editor's theme files sit outside that package's exports.
      {
        find: /^monaco-themes\/themes\/(.*)$/,
        replacement: fileURLToPath(
          new URL("./node_modules/monaco-themes/themes/$1", import.meta.url),
        ),
      },
    ],
  },
  build: {
    outDir: mode === "harness" ? "dist-harness" : "dist",
    // The application embeds dist/ whole; one module and one style sheet keep the
    // asset table small and the script hashes few.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    // The web views that host the page (WebView2, WebKitGTK) all read oklch() and
    // color-scheme; lowering them would rewrite the inline pre-paint style too.
    target: ["chrome120", "edge120", "safari17"],
    cssTarget: ["chrome120", "edge120", "safari17"],
  },
  // The editor's workers split their code like the page does.
  worker: { format: "es" },
  server: { strictPort: true, port: 5173 },
  preview: { strictPort: true, port: 4173 },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    css: false,
    restoreMocks: true,
    // The first test of a file pays for its imports; a busy machine must not fail it.
    testTimeout: 20_000,
    // Every core: the default leaves one idle, half the machine on two cores.
    maxWorkers: availableParallelism(),
    // A file's leftovers are cleared at its end (src/test/sharedWorker.ts). Each project
    // names its own files: lists given here add to the root's.
    projects: [
      {
        extends: true,
        test: {
          name: "shared",
          include: ["src/**/*.test.{ts,tsx}"],
          exclude: mockingFiles,
          isolate: false,
        },
      },
      { extends: true, test: { name: "isolated", include: mockingFiles } },
    ],
  },
}));
