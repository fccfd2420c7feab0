// The thread that copies SQLite's write-ahead log back into the database file (see
// checkpointer.ts), on a connection of its own.
import BetterSqlite from "better-sqlite3";
import { parentPort, workerData } from "node:worker_threads";

const { file, intervalMs } = workerData as { file: string; intervalMs: number };
const db = new BetterSqlite(file, { fileMustExist: true });
db.pragma("busy_timeout = 5000");

let last = { log: 0, checkpointed: 0 };
const timer = setInterval(() => {
  // PASSIVE never waits for the writer or a reader: it copies what no reader still needs.
  const [done] = db.pragma("wal_checkpoint(PASSIVE)") as {
    busy: number;
    log: number;
    checkpointed: number;
  }[];
  if (!done || (done.log === last.log && done.checkpointed === last.checkpointed)) return;
  last = { log: done.log, checkpointed: done.checkpointed };
  parentPort!.postMessage(last);
}, intervalMs);

parentPort!.on("message", () => {
  clearInterval(timer);
  db.close();
  parentPort!.close();
});
