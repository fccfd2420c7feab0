import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, preview, type PreviewServer } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    baseUrl: string;
    /** The test pages' build (`--mode harness`), made anew for the run. */
    harnessUrl: string;
    /** The local cloud service, started for the run with its test control routes. */
    serviceUrl: string;
  }
}

const root = fileURLToPath(new URL("../..", import.meta.url));

/** Serves a build of the page on a free loopback port: the interface's, or the test pages'. */
async function serve(
  mode: "production" | "harness",
): Promise<{ server: PreviewServer; url: string }> {
  const server = await preview({
    root,
    mode,
    logLevel: "warn",
    preview: { host: "127.0.0.1", port: 0, strictPort: false, open: false },
  });
  const address = server.httpServer.address();
  if (!address || typeof address === "string") throw new Error("preview server has no port");
  return { server, url: `http://127.0.0.1:${address.port}` };
}

/**
 * Serves the built page, and the test pages built here from the same sources, for the whole
 * run. The built page is the one the application embeds: it is tested as it is, not rebuilt.
 */
export default async function setup(project: TestProject) {
  if (!existsSync(`${root}/dist/index.html`)) {
    throw new Error("web/dist is missing: run `npm run build` before the browser tests");
  }
  await build({ root, mode: "harness", logLevel: "warn" });
  const app = await serve("production");
  const harness = await serve("harness");
  project.provide("baseUrl", app.url);
  project.provide("harnessUrl", harness.url);
  const service = await startService(app.url);
  project.provide("serviceUrl", service.url);
  return async () => {
    await app.server.close();
    await harness.server.close();
    await service.stop();
  };
}

/** The real local service on a free port, admitting the preview's origin, on its own database. */
async function startService(origin: string): Promise<{ url: string; stop: () => Promise<void> }> {
  const main = `${root}/../devservice/dist/src/main.js`;
  if (!existsSync(main)) {
    throw new Error("devservice/dist is missing: run `make devservice` before the browser tests");
  }
  const dir = mkdtempSync(join(tmpdir(), "qv-web-service-"));
  const args = [main, "--port", "0", "--db", join(dir, "db.sqlite"), "--test-control"];
  const child = spawn(process.execPath, [...args, "--origin", origin], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  for await (const chunk of child.stdout) {
    out += String(chunk);
    const m = /listening on (http:\/\/\S+)/.exec(out);
    if (m) {
      child.stdout.resume();
      return {
        url: m[1]!,
        stop: async () => {
          const exited = new Promise((r) => child.once("exit", r));
          child.kill("SIGTERM");
          await exited;
          rmSync(dir, { recursive: true, force: true });
        },
      };
    }
  }
  throw new Error(`the local service ended before listening: ${out}`);
}
