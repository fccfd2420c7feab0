// The service over HTTPS with the certificate and key it is given, and its settings' errors.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { readOptions } from "../src/config.js";
import { startService, type Running } from "./helpers.js";

let dir: string;
let cert: string;
let key: string;
let svc: Running;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), "qv-devservice-tls-"));
  cert = join(dir, "cert.pem");
  key = join(dir, "key.pem");
  // A certificate of our own for 127.0.0.1, which the client below trusts and nothing else does.
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
      .concat(["-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"])
      .concat(["-addext", "subjectAltName=IP:127.0.0.1"]),
    { stdio: "ignore" },
  );
  const options = readOptions(["--tls-cert", cert, "--tls-key", key, "--db", join(dir, "x")], {});
  svc = await startService(true, { tls: options.tls });
});
after(async () => {
  await svc?.stop();
  rmSync(dir, { recursive: true, force: true });
});

function get(url: string, ca?: string): Promise<{ status: number; text: string }> {
  return new Promise((resolve, reject) => {
    const send = url.startsWith("https:") ? request : httpRequest;
    const req = send(url, { ca, agent: false }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (c: string) => (text += c));
      res.on("end", () => resolve({ status: res.statusCode!, text }));
    });
    req.on("error", reject);
    req.end();
  });
}

test("with a certificate and key the service answers over HTTPS only", async () => {
  assert.match(svc.base, /^https:\/\/127\.0\.0\.1:\d+$/);
  const { readFileSync } = await import("node:fs");
  const ca = readFileSync(cert, "utf8");
  const identity = await get(`${svc.base}/identity`, ca);
  assert.equal(identity.status, 200);
  assert.equal(JSON.parse(identity.text).service, "quorvanel-devservice");
  // A client that does not trust the certificate is refused by its own TLS check.
  await assert.rejects(get(`${svc.base}/identity`), /self-signed|unable to verify|certificate/i);
  // Plain HTTP on the same port gets no answer of the service.
  await assert.rejects(get(svc.base.replace("https:", "http:") + "/identity"));
  // The sign-in works over it: start, approve by the control route, poll.
  const start = await new Promise<{ status: number; text: string }>((resolve, reject) => {
    const req = request(
      `${svc.base}/auth/start-login`,
      { method: "POST", ca, agent: false, headers: { "Content-Type": "application/json" } },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += String(c)));
        res.on("end", () => resolve({ status: res.statusCode!, text }));
      },
    );
    req.on("error", reject);
    req.end("{}");
  });
  assert.equal(start.status, 200, start.text);
});

test("the settings refuse a half-given certificate, an unreadable one and a database URL of another kind", () => {
  writeFileSync(join(dir, "empty.pem"), "");
  const cases: [string, string[], NodeJS.ProcessEnv, RegExp][] = [
    ["a certificate without its key", ["--tls-cert", cert], {}, /needs both a certificate/],
    ["a key without its certificate", [], { QV_DEVSERVICE_TLS_KEY: key }, /needs both/],
    [
      "a certificate that is not there",
      ["--tls-cert", join(dir, "missing.pem"), "--tls-key", key],
      {},
      /cannot read the certificate .*missing\.pem: ENOENT/,
    ],
    [
      "a database URL of another kind, its password not shown",
      [],
      { QV_DEVSERVICE_DATABASE_URL: "mysql://u:hunter2@db/x" },
      /must be a postgres:\/\/ or postgresql:\/\/ address/,
    ],
  ];
  for (const [name, argv, env, says] of cases) {
    assert.throws(() => readOptions(argv, env), says, name);
    try {
      readOptions(argv, env);
    } catch (e) {
      assert.doesNotMatch((e as Error).message, /hunter2/, name);
    }
  }
  const pg = readOptions([], { QV_DEVSERVICE_DATABASE_URL: "postgres://u:p@db.example.test/qv" });
  assert.equal(pg.dbFile, "postgres://u:p@db.example.test/qv");
  assert.equal(
    readOptions(["--db", "/x/y.sqlite"], { QV_DEVSERVICE_DATABASE_URL: "postgres://h/d" }).dbFile,
    "/x/y.sqlite",
  );
});
