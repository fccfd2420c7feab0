// SQLite copies its write-ahead log back into the database file (a checkpoint, with an fsync of
// both) inside the commit that takes the log past its threshold, and that commit runs on the
// event loop: the save that crossed it, and every request queued behind it, waited for the copy
// and the disk. The service's own connection therefore never checkpoints; a connection in a
// worker thread copies the log back every short while instead. A commit is durable once it is
// in the log, so who copies it later changes nothing a caller was told.
import type BetterSqlite from "better-sqlite3";
import { EventEmitter, once } from "node:events";
import { Worker } from "node:worker_threads";

/** How often the worker copies new log frames back. */
export const CHECKPOINT_INTERVAL_MS = 250;

/** What one checkpoint found: frames in the log, and how many of them are in the file now. */
export interface Checkpoint {
  log: number;
  checkpointed: number;
}

export class Checkpointer {
  private readonly events = new EventEmitter();
  private stopped = false;
  /** What the last checkpoint that found anything new found. */
  private latest: Checkpoint = { log: 0, checkpointed: 0 };

  private constructor(
    private readonly worker: Worker,
    handle: BetterSqlite.Database,
  ) {
    worker.on("message", (done: Checkpoint) => {
      this.latest = done;
      this.events.emit("checkpoint", done);
    });
    // Without its worker the log would grow without end: the commits checkpoint again.
    worker.on("error", (e) => {
      if (this.stopped) return;
      console.error(
        "vornic::devservice: the log checkpoint thread failed; commits checkpoint again:",
        e.message,
      );
      handle.pragma("wal_autocheckpoint = 1000");
    });
    worker.unref();
  }

  /** Takes checkpoints off `handle`, the service's connection to the SQLite `file`. */
  static start(handle: BetterSqlite.Database, file: string): Checkpointer {
    handle.pragma("wal_autocheckpoint = 0");
    const worker = new Worker(new URL("./checkpoint_worker.js", import.meta.url), {
      workerData: { file, intervalMs: CHECKPOINT_INTERVAL_MS },
    });
    return new Checkpointer(worker, handle);
  }

  /** Resolves with the first checkpoint, the last one taken included, that `wanted` accepts. */
  async until(wanted: (done: Checkpoint) => boolean): Promise<Checkpoint> {
    let done = this.latest;
    while (!wanted(done)) [done] = (await once(this.events, "checkpoint")) as [Checkpoint];
    return done;
  }

  async stop(): Promise<void> {
    if (this.stopped) return;
    this.stopped = true;
    const exited = once(this.worker, "exit");
    // Held until it has closed its connection, even when nothing else keeps the process up.
    this.worker.ref();
    this.worker.postMessage("stop");
    await exited;
  }
}
