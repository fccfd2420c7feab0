// Runs a command (the suite) with a private PostgreSQL server of its own, named to it by
// QV_TEST_POSTGRES, and stops the server after:
//   node dist/test/with-postgres.js node --test dist/test/*.test.js
import { spawn } from "node:child_process";
import { startPostgres } from "./postgres.js";

const [program, ...args] = process.argv.slice(2);
if (program === undefined) {
  console.error("usage: with-postgres.js COMMAND [ARGS...]");
  process.exit(2);
}
let server;
try {
  server = await startPostgres();
} catch (e) {
  console.error(`with-postgres: ${(e as Error).message}`);
  process.exit(1);
}
console.log(`with-postgres: PostgreSQL on the socket in ${server.socketDir}`);
const child = spawn(program, args, {
  stdio: "inherit",
  env: { ...process.env, QV_TEST_POSTGRES: server.url("postgres") },
});
const code = await new Promise<number>((resolve) =>
  child.on("close", (c, signal) => resolve(c ?? (signal ? 1 : 0))),
);
await server.stop();
process.exit(code);
