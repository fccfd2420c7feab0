// Settings of the local service, from its command line and environment:
//   node dist/src/main.js [--host 127.0.0.1] [--port 8787] [--db FILE] [--origin ORIGIN]... [--test-control]
// The same settings come from QV_DEVSERVICE_HOST, QV_DEVSERVICE_PORT, QV_DEVSERVICE_DB and
// QV_DEVSERVICE_ORIGINS (comma-separated); the test control routes only from the flag.
// QV_DEVSERVICE_HOSTS (comma-separated) names further host names the service answers to;
// QV_DEVSERVICE_MODERATORS (comma-separated emails) the marketplace's moderators;
// QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY how many accounts one caller may make in a day (5).
// The assistant's model: QV_ASSISTANT_URL, QV_ASSISTANT_MODEL, QV_ASSISTANT_KEY, or assistant.json
// beside the database (assistant_model.ts).
import { homedir } from "node:os";
import { dirname, join } from "node:path";
import { readAssistantConfig } from "./assistant_model.js";
import { parseArgs } from "node:util";
import { DEFAULT_ORIGINS, type ServiceOptions } from "./server.js";

/** The database's default place: the user's data folder, never the repository. */
export function defaultDbFile(env: NodeJS.ProcessEnv = process.env): string {
  const base =
    env.XDG_DATA_HOME && env.XDG_DATA_HOME.startsWith("/")
      ? env.XDG_DATA_HOME
      : join(homedir(), ".local", "share");
  return join(base, "dev.quorvanel.desktop", "devservice.sqlite");
}

export function readOptions(argv: string[], env: NodeJS.ProcessEnv = process.env): ServiceOptions {
  const { values } = parseArgs({
    args: argv,
    options: {
      host: { type: "string" },
      port: { type: "string" },
      db: { type: "string" },
      origin: { type: "string", multiple: true },
      "test-control": { type: "boolean" },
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
  const dbFile = values.db ?? env.QV_DEVSERVICE_DB ?? defaultDbFile(env);
  const perDay = env.QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY;
  if (perDay !== undefined && !/^[0-9]{1,6}$/.test(perDay))
    throw new Error(`invalid QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY ${JSON.stringify(perDay)}`);
  return {
    host: values.host ?? env.QV_DEVSERVICE_HOST ?? "127.0.0.1",
    port,
    dbFile,
    origins: [...DEFAULT_ORIGINS, ...envOrigins, ...(values.origin ?? [])],
    hosts:
      env.QV_DEVSERVICE_HOSTS?.split(",")
        .map((s) => s.trim())
        .filter(Boolean) ?? [],
    testControl: values["test-control"] ?? false,
    assistant: readAssistantConfig(dirname(dbFile), env),
    moderators:
      env.QV_DEVSERVICE_MODERATORS?.split(",")
        .map((s) => s.trim())
        .filter(Boolean) ?? [],
    ...(perDay !== undefined ? { newAccountsPerDay: Number(perDay) } : {}),
  };
}
