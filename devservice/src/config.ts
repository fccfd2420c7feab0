// Settings of the local service, from its command line and environment:
//   node dist/src/main.js [--host 127.0.0.1] [--port 8787] [--db FILE] [--origin ORIGIN]... [--test-control]
// The same settings come from QV_DEVSERVICE_HOST, QV_DEVSERVICE_PORT, QV_DEVSERVICE_DB and
// QV_DEVSERVICE_ORIGINS (comma-separated); the test control routes only from the flag.
// QV_DEVSERVICE_DATABASE_URL=postgres://... puts the service on a PostgreSQL server instead of
// the SQLite file; any number of instances may share one.
// --tls-cert FILE and --tls-key FILE (QV_DEVSERVICE_TLS_CERT, QV_DEVSERVICE_TLS_KEY) serve HTTPS
// with that certificate (chain) and key, both PEM; without them the service speaks plain HTTP.
// QV_DEVSERVICE_HOSTS (comma-separated) names further host names the service answers to;
// QV_DEVSERVICE_MODERATORS (comma-separated emails) the marketplace's moderators;
// QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY how many accounts one caller may make in a day (5).
// The assistant's model: QV_ASSISTANT_URL, QV_ASSISTANT_MODEL, QV_ASSISTANT_KEY, or assistant.json
// beside the database (assistant_model.ts).
import { readAssistantConfig } from "./assistant_model.js";
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { isPostgresUrl, shownTarget } from "./db/database.js";
import { defaultDbFile } from "./paths.js";
import { dataDirOf, DEFAULT_ORIGINS, type ServiceOptions } from "./server.js";

export { defaultDbFile };

export function readOptions(argv: string[], env: NodeJS.ProcessEnv = process.env): ServiceOptions {
  const { values } = parseArgs({
    args: argv,
    options: {
      host: { type: "string" },
      port: { type: "string" },
      db: { type: "string" },
      origin: { type: "string", multiple: true },
      "test-control": { type: "boolean" },
      "tls-cert": { type: "string" },
      "tls-key": { type: "string" },
    },
    strict: true,
  });
  const portText = values.port ?? env.QV_DEVSERVICE_PORT ?? "8787";
  const port = Number(portText);
  if (!/^[0-9]+$/.test(portText) || port > 65535)
    throw new Error(`invalid port ${JSON.stringify(portText)}`);
  const envOrigins =
    env.QV_DEVSERVICE_ORIGINS?.split(",")
      .map((s) => s.trim())
      .filter(Boolean) ?? [];
  const url = env.QV_DEVSERVICE_DATABASE_URL?.trim() || undefined;
  if (url !== undefined && !isPostgresUrl(url))
    throw new Error(
      `QV_DEVSERVICE_DATABASE_URL must be a postgres:// or postgresql:// address, not ${JSON.stringify(shownTarget(url))}`,
    );
  const dbFile = values.db ?? url ?? env.QV_DEVSERVICE_DB ?? defaultDbFile(env);
  const perDay = env.QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY;
  if (perDay !== undefined && !/^[0-9]{1,6}$/.test(perDay))
    throw new Error(`invalid QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY ${JSON.stringify(perDay)}`);
  const certFile = values["tls-cert"] ?? env.QV_DEVSERVICE_TLS_CERT;
  const keyFile = values["tls-key"] ?? env.QV_DEVSERVICE_TLS_KEY;
  if ((certFile === undefined) !== (keyFile === undefined))
    throw new Error("HTTPS needs both a certificate (--tls-cert) and its key (--tls-key)");
  let tls: { cert: Buffer; key: Buffer } | undefined;
  if (certFile !== undefined && keyFile !== undefined) {
    const read = (file: string, what: string) => {
      try {
        return readFileSync(file);
      } catch (e) {
        throw new Error(
          `cannot read the ${what} ${file}: ${(e as NodeJS.ErrnoException).code ?? (e as Error).message}`,
        );
      }
    };
    tls = { cert: read(certFile, "certificate"), key: read(keyFile, "key") };
  }
  return {
    ...(tls ? { tls } : {}),
    host: values.host ?? env.QV_DEVSERVICE_HOST ?? "127.0.0.1",
    port,
    dbFile,
    origins: [...DEFAULT_ORIGINS, ...envOrigins, ...(values.origin ?? [])],
    hosts:
      env.QV_DEVSERVICE_HOSTS?.split(",")
        .map((s) => s.trim())
        .filter(Boolean) ?? [],
    testControl: values["test-control"] ?? false,
    assistant: readAssistantConfig(dataDirOf({ dbFile }), env),
    moderators:
      env.QV_DEVSERVICE_MODERATORS?.split(",")
        .map((s) => s.trim())
        .filter(Boolean) ?? [],
    ...(perDay !== undefined ? { newAccountsPerDay: Number(perDay) } : {}),
  };
}
