// The local service over HTTPS, named by the launcher as the window's "Local Dev": the page
// signs in to it and shows its records. The service has a certificate made here, which this
// browser trusts by its key and nothing else does.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { chromium, type Browser } from "playwright-core";
import { CHROMIUM, PAGE_WAIT_MS } from "./chromium";

const MAIN = fileURLToPath(new URL("../../../devservice/dist/src/main.js", import.meta.url));

let dir: string;
let ca: Buffer;
let service: ChildProcess;
let serviceUrl: string;
let browser: Browser;

/** A call to the service that trusts its certificate only. */
function call(method: string, path: string, token?: string, body?: unknown): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const req = request(
      `${serviceUrl}${path}`,
      {
        method,
        ca,
        headers: {
          "Content-Type": "application/json",
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
        },
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (c: string) => (text += c));
        res.on("end", () =>
          (res.statusCode ?? 0) < 300
            ? resolve(text ? JSON.parse(text) : null)
            : reject(new Error(`${method} ${path}: ${res.statusCode} ${text}`)),
        );
      },
    );
    req.on("error", reject);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "qv-web-tls-"));
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
      .concat(["-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"])
      .concat(["-addext", "subjectAltName=IP:127.0.0.1"]),
    { stdio: "ignore" },
  );
  ca = readFileSync(cert);
  // The browser trusts the certificate by the hash of its public key.
  const publicKey = execFileSync("openssl", ["x509", "-pubkey", "-noout", "-in", cert]);
  const der = execFileSync("openssl", ["pkey", "-pubin", "-outform", "der"], { input: publicKey });
  const spki = execFileSync("openssl", ["dgst", "-sha256", "-binary"], { input: der }).toString(
    "base64",
  );
  service = spawn(
    process.execPath,
    [MAIN, "--port", "0", "--db", join(dir, "db.sqlite"), "--test-control"].concat([
      "--tls-cert",
      cert,
      "--tls-key",
      key,
      "--origin",
      inject("baseUrl"),
    ]),
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  let out = "";
  for await (const chunk of service.stdout!) {
    out += String(chunk);
    const m = /listening on (https:\/\/\S+)/.exec(out);
    if (m) {
      serviceUrl = m[1]!;
      service.stdout!.resume();
      break;
    }
  }
  if (!serviceUrl) throw new Error(`the service did not start over HTTPS: ${out}`);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--disable-gpu", `--ignore-certificate-errors-spki-list=${spki}`],
  });
});

afterAll(async () => {
  await browser?.close();
  if (service && service.exitCode === null) {
    const exited = new Promise((r) => service.once("exit", r));
    service.kill("SIGTERM");
    await exited;
  }
  rmSync(dir, { recursive: true, force: true });
});

describe("a local service over HTTPS", () => {
  it("is reached as Local Dev: the page signs in and shows its macros", async () => {
    const { token } = (await call("POST", "/__control/token", undefined, {
      email: "tls@example.test",
    })) as { token: string };
    await call("POST", "/macros", token, { name: "Sent over TLS", content: [] });

    const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
    context.setDefaultTimeout(PAGE_WAIT_MS);
    await context.addInitScript((held: string) => {
      window.__quorvanelFakeSetup = (fake) => fake.handle("get_auth_token", () => held);
    }, token);
    const page = await context.newPage();
    const me = page.waitForResponse((r) => r.url() === `${serviceUrl}/me`);
    await page.goto(
      `${inject("baseUrl")}/?local_service=${encodeURIComponent(serviceUrl)}#/macros`,
    );
    expect((await me).status()).toBe(200);
    // The macro was read from the service over HTTPS: the page is signed in there.
    await page.getByText("Sent over TLS").first().waitFor();
    await context.close();
  });
});
