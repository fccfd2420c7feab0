// Entry of the local service (settings: config.ts).
import { shownUrl } from "./assistant_model.js";
import { readOptions } from "./config.js";
import { shownTarget } from "./db/database.js";
import { Service, type ServiceOptions } from "./server.js";

const USAGE = `Usage: node dist/src/main.js [options]
The local cloud service of Quorvanel: accounts, sign-in, profiles, macros and scripts on SQLite.

  --host HOST       address to listen on (default 127.0.0.1; env QV_DEVSERVICE_HOST)
  --port PORT       port to listen on, 0 for any free one (default 8787; env QV_DEVSERVICE_PORT)
  --db FILE         database file (default ~/.local/share/dev.quorvanel.desktop/devservice.sqlite;
                    env QV_DEVSERVICE_DB)
  --origin ORIGIN   one more web origin whose pages may read the answers (repeatable;
                    env QV_DEVSERVICE_ORIGINS, comma-separated)
  --test-control    enable the /__control routes the tests use
  --help            show this text and exit

QV_DEVSERVICE_HOSTS (comma-separated) names more host names it answers to;
QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY how many accounts one caller may make in a day (default 5).

The script assistant talks to an OpenAI-compatible chat-completions server:
  QV_ASSISTANT_URL     its API address, e.g. http://127.0.0.1:8080/v1 (llama.cpp) or
                       http://127.0.0.1:11434/v1 (Ollama)
  QV_ASSISTANT_MODEL   the model's name
  QV_ASSISTANT_KEY     its key, when it needs one
  QV_ASSISTANT_HOURLY_TOKENS, QV_ASSISTANT_CONTEXT_WINDOW  budget per user and hour; context size
or the same as {"url", "model", "key", "hourly_token_limit", "context_window"} in assistant.json
beside the database. Without them the assistant answers 503 saying so.

GET /identity answers {"service":"quorvanel-devservice","instance":ID}, a new ID at each start.
`;

/** The one line said when listening fails: the common causes in words, no stack. */
function listenFailure(e: NodeJS.ErrnoException, host: string, port: number): string {
  const where = `${host.includes(":") ? `[${host}]` : host}:${port}`;
  switch (e.code) {
    case "EADDRINUSE":
      return `${where} is already in use by another program; stop it or choose another port with --port (0 picks a free one)`;
    case "EACCES":
      return `not allowed to listen on ${where}; choose a port above 1023 with --port`;
    case "EADDRNOTAVAIL":
      return `${host} is not an address of this machine; choose another with --host`;
    default:
      return `cannot listen on ${where}: ${e.message}`;
  }
}

async function main(): Promise<void> {
  const argv = process.argv.slice(2);
  if (argv.includes("--help") || argv.includes("-h")) {
    process.stdout.write(USAGE);
    return;
  }
  let options: ServiceOptions;
  try {
    options = readOptions(argv);
  } catch (e) {
    console.error(`devservice: ${(e as Error).message} (--help lists the options)`);
    process.exit(2);
  }
  let service: Service;
  let address: string;
  try {
    service = new Service(options);
    await service.open();
  } catch (e) {
    console.error(
      `devservice: cannot open the database ${shownTarget(options.dbFile)}: ${(e as Error).message}`,
    );
    process.exit(1);
  }
  try {
    address = await service.listen();
  } catch (e) {
    console.error(
      `devservice: ${listenFailure(e as NodeJS.ErrnoException, options.host, options.port)}`,
    );
    process.exit(1);
  }
  if (!["127.0.0.1", "::1", "localhost"].includes(options.host))
    console.warn(
      "devservice: warning: listening beyond the loopback address; other machines can reach its sign-in",
    );
  // Tests and the launcher read this line for the address of a service started on port 0.
  console.log(
    `devservice: listening on ${address} (database ${shownTarget(options.dbFile)}${options.testControl ? ", test control on" : ""}; instance ${service.instanceId})`,
  );
  const a = options.assistant;
  console.log(
    a
      ? `devservice: assistant model ${a.model} at ${shownUrl(a)}${a.key ? " (with a key)" : ""}`
      : "devservice: assistant: no model configured (--help says how)",
  );
  const stop = () => void service.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

void main();
