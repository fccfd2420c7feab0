// The service's one query layer: Kysely over the embedded SQLite file (better-sqlite3) or a
// PostgreSQL server (node-postgres), chosen by the database setting. Every query is written once
// against it; where the two engines differ the difference is named by `engine`.
import BetterSqlite from "better-sqlite3";
import {
  Kysely,
  PostgresDialect,
  sql,
  SqliteDialect,
  type RawBuilder,
  type Transaction,
} from "kysely";
import pg from "pg";
import { chmodSync, closeSync, existsSync, mkdirSync, openSync } from "node:fs";
import { dirname } from "node:path";
import { Checkpointer } from "./checkpointer.js";
import { migrate } from "./migrations.js";

export type Engine = "sqlite" | "postgres";
/** The tables are queried through raw and built queries alike; their shapes live with each store. */
export type Db = Kysely<any>; // eslint-disable-line @typescript-eslint/no-explicit-any
export type Tx = Transaction<any>; // eslint-disable-line @typescript-eslint/no-explicit-any
/** Either the database or a transaction on it: what a query runs against. */
export type Runner = Db | Tx;

// PostgreSQL's 64-bit integers (counts, milliseconds, row numbers) come back as texts by default;
// every one of ours fits a double.
pg.types.setTypeParser(20, (v) => Number(v));
pg.types.setTypeParser(1700, (v) => Number(v));

/** The parameterised statements given a name so far, by their text; at most this many are. */
const statementNames = new Map<string, string>();
const MAX_NAMED_STATEMENTS = 500;

/**
 * A connection that sends each parameterised statement as a named one, so PostgreSQL parses it
 * once per connection and may keep its plan, instead of parsing and planning it at every call
 * (most of the server's time in a short statement). The statements come from our own code, so
 * their texts are few; once the bound is reached, new texts go unnamed as before.
 */
class PreparingClient extends pg.Client {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  override query(config: any, values?: any, callback?: any): any {
    if (typeof config === "string" && Array.isArray(values) && values.length > 0 && !callback) {
      let name = statementNames.get(config);
      if (name === undefined && statementNames.size < MAX_NAMED_STATEMENTS) {
        name = `qv${statementNames.size}`;
        statementNames.set(config, name);
      }
      if (name !== undefined) return super.query({ name, text: config, values });
    }
    return super.query(config, values, callback);
  }
}

/** Whether a database setting names a PostgreSQL server rather than a file. */
export const isPostgresUrl = (target: string): boolean => /^postgres(ql)?:\/\//i.test(target);

/** The database setting as shown in a log line: a URL's password never is. */
export function shownTarget(target: string): string {
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(target)) return target;
  try {
    const u = new URL(target);
    if (u.password) u.password = "***";
    return u.toString();
  } catch {
    return "postgres://(unreadable address)";
  }
}

export class Database {
  private constructor(
    readonly db: Db,
    readonly engine: Engine,
    /** The SQLite handle, for the file's own settings; null on PostgreSQL. */
    readonly sqlite: BetterSqlite.Database | null,
    /** Who copies a SQLite file's log back; null on PostgreSQL and in memory. */
    readonly checkpointer: Checkpointer | null = null,
  ) {}

  /** Opens (and brings up to date) the database a setting names: a file path or postgres:// URL. */
  static async open(target: string): Promise<Database> {
    let database: Database;
    if (isPostgresUrl(target)) {
      const pool = new pg.Pool({
        connectionString: target,
        max: 10,
        Client: PreparingClient,
        // A new connection costs the server a process, its caches warmed again and every named
        // statement parsed again: one idle for the pool's default ten seconds, as between bursts
        // of requests, is kept for a few minutes instead.
        idleTimeoutMillis: 5 * 60 * 1000,
      });
      // An idle connection the server dropped must not bring the service down.
      pool.on("error", (e) =>
        console.error("vornic::devservice: database connection lost:", e.message),
      );
      database = new Database(
        new Kysely({ dialect: new PostgresDialect({ pool }) }),
        "postgres",
        null,
      );
    } else {
      if (target !== ":memory:") {
        // Every user's records are in here: nobody else on the machine may read them. SQLite
        // makes its -wal and -shm files with the mode of the database file.
        mkdirSync(dirname(target), { recursive: true, mode: 0o700 });
        closeSync(openSync(target, "a", 0o600));
        chmodSync(target, 0o600);
      }
      const handle = new BetterSqlite(target);
      handle.pragma("journal_mode = WAL");
      handle.pragma("synchronous = NORMAL");
      handle.pragma("foreign_keys = ON");
      handle.pragma("busy_timeout = 5000");
      if (target !== ":memory:")
        for (const side of ["-wal", "-shm"])
          if (existsSync(target + side)) chmodSync(target + side, 0o600);
      database = new Database(
        new Kysely({ dialect: new SqliteDialect({ database: handle }) }),
        "sqlite",
        handle,
        target === ":memory:" ? null : Checkpointer.start(handle, target),
      );
    }
    try {
      await migrate(database);
    } catch (e) {
      await database.close();
      throw e;
    }
    return database;
  }

  async close(): Promise<void> {
    await this.checkpointer?.stop();
    await this.db.destroy();
  }

  /**
   * Runs `fn` in one transaction that holds the lock named `key` until it ends, so the same
   * check-then-write by any instance on the same database runs one at a time. SQLite's file
   * has one writer at a time already (and one connection here).
   */
  locked<T>(keys: string | string[], fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.db.transaction().execute(async (tx) => {
      // Callers name their keys in one order of kinds (account before client), so two
      // transactions never wait on each other's.
      if (this.engine === "postgres")
        for (const key of typeof keys === "string" ? [keys] : keys)
          await sql`SELECT pg_advisory_xact_lock(hashtextextended(${key}, 0))`.execute(tx);
      return fn(tx);
    });
  }

  transaction<T>(fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.db.transaction().execute(fn);
  }
}

/** Rows a raw query gives. */
export async function rows<T>(runner: Runner, query: RawBuilder<T>): Promise<T[]> {
  return (await query.execute(runner)).rows;
}

/** The first row a raw query gives, or undefined. */
export async function row<T>(runner: Runner, query: RawBuilder<T>): Promise<T | undefined> {
  return (await query.execute(runner)).rows[0];
}

/** How many rows a raw write changed. */
export async function changes(runner: Runner, query: RawBuilder<unknown>): Promise<number> {
  return Number((await query.execute(runner)).numAffectedRows ?? 0n);
}

export { sql };
