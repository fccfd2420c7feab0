// Entry of the local service (settings: config.ts).
import { readOptions } from "./config.js";
import { Service, type ServiceOptions } from "./server.js";

async function main(): Promise<void> {
  let options: ServiceOptions;
  try {
    options = readOptions(process.argv.slice(2));
  } catch (e) {
    console.error(`devservice: ${(e as Error).message}`);
    process.exit(2);
  }
  const service = new Service(options);
  const address = await service.listen();
  if (!["127.0.0.1", "::1", "localhost"].includes(options.host))
    console.warn("devservice: warning: listening beyond the loopback address; other machines can reach its sign-in");
  // Tests read this line for the address of a service started on port 0.
  console.log(`devservice: listening on ${address} (database ${options.dbFile}${options.testControl ? ", test control on" : ""})`);
  const stop = () => void service.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

void main();
