// New records whose callers' tokens are checked by the insert itself (Store.createWithToken),
// written several to a statement when they come faster than the database takes them. Each
// statement costs the database (and the service) much more than each row in it: its round trip,
// its start, its commit. A record never waits for others to come: it goes at once while fewer
// than MAX_RUNNING statements of them are under way, else with every one that came meanwhile in
// the next. Each row keeps its own token check, so what is written is what one statement a
// record would have written.
import { rows, sql, type Db } from "./db/database.js";

/** Statements of new records under way at once, before new records wait to go together. */
const MAX_RUNNING = 2;
/** Records one statement may carry, and their data's characters in all (one larger goes alone). */
const MAX_ROWS = 64;
const MAX_CHARS = 1024 * 1024;

export interface NewRecord {
  kind: string;
  id: string;
  data: string;
  at: string;
  /** The token's hash, the user it must belong to, and the time it must not have ended by. */
  hash: string;
  userId: string;
  now: number;
}

interface Waiting extends NewRecord {
  done: (written: boolean) => void;
  failed: (e: unknown) => void;
}

export class SaveQueue {
  private waiting: Waiting[] = [];
  private running = 0;

  constructor(private readonly db: Db) {}

  /** Writes `record` if its token still holds; whether it was written. */
  add(record: NewRecord): Promise<boolean> {
    return new Promise((done, failed) => {
      this.waiting.push({ ...record, done, failed });
      this.pump();
    });
  }

  private pump(): void {
    while (this.running < MAX_RUNNING && this.waiting.length > 0) {
      let chars = 0;
      let n = 0;
      while (n < this.waiting.length && n < MAX_ROWS) {
        chars += this.waiting[n]!.data.length;
        if (n > 0 && chars > MAX_CHARS) break;
        n++;
      }
      const batch = this.waiting.splice(0, n);
      this.running++;
      void this.write(batch).finally(() => {
        this.running--;
        this.pump();
      });
    }
  }

  private async write(batch: Waiting[]): Promise<void> {
    let written: Set<string>;
    try {
      written = await this.insert(batch);
    } catch (e) {
      if (batch.length === 1) return batch[0]!.failed(e);
      // One record's fault (its user removed meanwhile) must not fail the others: each alone.
      for (const r of batch) await this.write([r]);
      return;
    }
    for (const r of batch) r.done(written.has(r.id));
  }

  /** The ids of the records of `batch` written, in one statement. */
  private async insert(batch: NewRecord[]): Promise<Set<string>> {
    // VALUES names its columns column1, column2, ... on both engines.
    const values = sql.join(
      batch.map(
        (r) =>
          sql`(${r.kind}, ${r.id}, ${r.data}, ${r.at}, ${r.hash}, ${r.userId}, CAST(${r.now} AS BIGINT))`,
      ),
    );
    const found = await rows(
      this.db,
      sql<{
        id: string;
      }>`INSERT INTO records (kind, id, user_id, data, created_at, updated_at) SELECT v.column1, v.column2, t.user_id, v.column3, v.column4, v.column4 FROM (VALUES ${values}) AS v JOIN tokens t ON t.hash = v.column5 AND t.user_id = v.column6 AND t.expires_at > v.column7 RETURNING id`,
    );
    return new Set(found.map((f) => f.id));
  }
}
