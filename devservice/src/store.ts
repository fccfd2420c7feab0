// The service's SQLite store: users, sign-in attempts, hashed tokens and the users' records.
// Every write that touches more than one row runs in one transaction.
import Database from "better-sqlite3";
import { createHash, randomBytes, randomUUID, timingSafeEqual } from "node:crypto";
import { chmodSync, closeSync, existsSync, mkdirSync, openSync } from "node:fs";
import { dirname } from "node:path";
import type { Json, Kind } from "./records.js";

export interface User {
  id: string;
  email: string;
  name: string | null;
  created_at: string;
}

export interface StoredRecord {
  id: string;
  [field: string]: Json;
}

/** How long a started sign-in may wait for its approval. */
export const ATTEMPT_LIFETIME_MS = 10 * 60 * 1000;
/** Open attempts beyond this are refused, so a loop of starts cannot fill the disk. */
export const MAX_OPEN_ATTEMPTS = 10_000;
/** Open attempts of one client: a loop of starts by one client leaves the others room. */
export const MAX_OPEN_ATTEMPTS_PER_CLIENT = 20;
/** A token not used for this long is refused; each use pushes its end this far ahead. */
export const TOKEN_IDLE_MS = 30 * 24 * 60 * 60 * 1000;
/** A token's end is written again only once it is this much older, so reads stay reads. */
const TOKEN_RENEW_STEP_MS = 60 * 60 * 1000;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT,
  created_at TEXT NOT NULL,
  password_hash TEXT
);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS attempts (
  id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  client TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS records (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  data TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (kind, id)
);
CREATE INDEX IF NOT EXISTS records_by_user ON records (user_id, kind, seq);
`;

/** Columns added since the first stored files: added on open, with what older rows get. */
const ADDED_COLUMNS: [table: string, column: string, definition: string, fill?: string][] = [
  ["users", "password_hash", "TEXT"],
  // A token from before expiry lasts as if it had not been used since it was made.
  [
    "tokens",
    "expires_at",
    "INTEGER NOT NULL DEFAULT 0",
    `UPDATE tokens SET expires_at = CAST(strftime('%s', created_at) AS INTEGER) * 1000 + ${TOKEN_IDLE_MS}`,
  ],
  ["attempts", "client", "TEXT NOT NULL DEFAULT ''"],
  // The code the waiting window and the approval page both show.
  ["attempts", "code", "TEXT NOT NULL DEFAULT ''"],
  // The local account (uid) an account belongs to, and who made it when: accounts from before
  // belong to the account that runs the service, which owns their records.
  ["users", "owner_uid", "INTEGER"],
  ["users", "creator", "TEXT"],
  ["users", "created_ms", "INTEGER"],
];

export const hashSecret = (s: string): string => createHash("sha256").update(s).digest("hex");
const randomText = (bytes: number): string => randomBytes(bytes).toString("base64url");

/** Letters and digits that read alike in no usual font (no 0/O, 1/I/L). */
const CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
/** "ABCD-EFGH": what a person compares between the program's window and the browser. */
export function attemptCode(): string {
  const bytes = randomBytes(8);
  let code = "";
  for (let i = 0; i < 8; i++) {
    if (i === 4) code += "-";
    code += CODE_ALPHABET[bytes[i]! % CODE_ALPHABET.length];
  }
  return code;
}

/** An account as the sign-in sees it. */
export interface Account {
  id: string;
  password_hash: string | null;
  owner_uid: number | null;
}

export class Store {
  readonly db: Database.Database;

  constructor(file: string) {
    if (file !== ":memory:") {
      // Every user's records are in here: nobody else on the machine may read them. SQLite
      // makes its -wal and -shm files with the mode of the database file.
      mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
      closeSync(openSync(file, "a", 0o600));
      chmodSync(file, 0o600);
    }
    this.db = new Database(file);
    this.db.pragma("journal_mode = WAL");
    this.db.pragma("synchronous = NORMAL");
    this.db.pragma("foreign_keys = ON");
    this.db.exec(SCHEMA);
    this.addColumns();
    if (file !== ":memory:")
      for (const side of ["-wal", "-shm"])
        if (existsSync(file + side)) chmodSync(file + side, 0o600);
  }

  private addColumns(): void {
    for (const [table, column, definition, fill] of ADDED_COLUMNS) {
      const columns = this.db.prepare(`PRAGMA table_info(${table})`).all() as { name: string }[];
      if (columns.some((c) => c.name === column)) continue;
      this.db.transaction(() => {
        this.db.exec(`ALTER TABLE ${table} ADD COLUMN ${column} ${definition}`);
        if (fill) this.db.exec(fill);
      })();
    }
  }

  close(): void {
    this.db.close();
  }

  reset(): void {
    this.db.exec(
      "DELETE FROM records; DELETE FROM attempts; DELETE FROM tokens; DELETE FROM users;",
    );
  }

  // --- sign-in -------------------------------------------------------------------------------

  /**
   * Starts a sign-in for `client` (who asked: see clients.ts); "client" when that client
   * has its share of open attempts already, "all" when the store has.
   */
  startAttempt(
    client: string,
    now: number,
  ): { attempt_id: string; poll_secret: string; code: string } | "client" | "all" {
    return this.db.transaction(() => {
      this.db.prepare("DELETE FROM attempts WHERE expires_at <= ?").run(now);
      const mine = this.db
        .prepare("SELECT count(*) AS n FROM attempts WHERE client = ?")
        .get(client) as { n: number };
      if (mine.n >= MAX_OPEN_ATTEMPTS_PER_CLIENT) return "client";
      const open = this.db.prepare("SELECT count(*) AS n FROM attempts").get() as { n: number };
      if (open.n >= MAX_OPEN_ATTEMPTS) return "all";
      const attempt_id = randomUUID();
      const poll_secret = randomText(32);
      const code = attemptCode();
      this.db
        .prepare(
          "INSERT INTO attempts (id, secret_hash, expires_at, client, code) VALUES (?, ?, ?, ?, ?)",
        )
        .run(attempt_id, hashSecret(poll_secret), now + ATTEMPT_LIFETIME_MS, client, code);
      return { attempt_id, poll_secret, code };
    })();
  }

  /** Whether an attempt is open (not expired, not yet approved). */
  attemptOpen(id: string, now: number): boolean {
    const row = this.db.prepare("SELECT user_id, expires_at FROM attempts WHERE id = ?").get(id) as
      { user_id: string | null; expires_at: number } | undefined;
    return row !== undefined && row.expires_at > now && row.user_id === null;
  }

  /** Who started an open attempt and its code; null when it is not open. */
  openAttempt(id: string, now: number): { client: string; code: string } | null {
    const row = this.db
      .prepare("SELECT client, code, user_id, expires_at FROM attempts WHERE id = ?")
      .get(id) as
      { client: string; code: string; user_id: string | null; expires_at: number } | undefined;
    if (row === undefined || row.expires_at <= now || row.user_id !== null) return null;
    return { client: row.client, code: row.code };
  }

  /** The account of `email` as the sign-in sees it, or undefined without one. */
  account(email: string): Account | undefined {
    return this.db
      .prepare("SELECT id, password_hash, owner_uid FROM users WHERE email = ?")
      .get(email.trim().toLowerCase()) as Account | undefined;
  }

  /** How many accounts `creator` made since `since` (milliseconds). */
  accountsMadeBy(creator: string, since: number): number {
    return (
      this.db
        .prepare("SELECT count(*) AS n FROM users WHERE creator = ? AND created_ms > ?")
        .get(creator, since) as { n: number }
    ).n;
  }

  /**
   * Makes the account of `email` with its password and approves the open attempt `id` for it,
   * in one step: "closed" when the attempt is no longer open, "exists" when the address got
   * its account meanwhile (nothing is made then).
   */
  approveNewAccount(
    id: string,
    account: {
      email: string;
      name: string | null;
      hash: string;
      creator: string;
      ownerUid: number | null;
    },
    now: number,
  ): "approved" | "closed" | "exists" {
    return this.db.transaction(() => {
      if (!this.attemptOpen(id, now)) return "closed";
      const email = account.email.trim().toLowerCase();
      if (this.account(email) !== undefined) return "exists";
      const userId = randomUUID();
      this.db
        .prepare(
          "INSERT INTO users (id, email, name, created_at, password_hash, owner_uid, creator, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        )
        .run(
          userId,
          email,
          account.name,
          new Date(now).toISOString(),
          account.hash,
          account.ownerUid,
          account.creator,
          now,
        );
      this.db.prepare("UPDATE attempts SET user_id = ? WHERE id = ?").run(userId, id);
      return "approved";
    })();
  }

  /** Approves an open attempt for the account of `email`, creating it on first use. */
  approveAttempt(id: string, email: string, name: string | null, now: number): boolean {
    return this.db.transaction(() => {
      if (!this.attemptOpen(id, now)) return false;
      const user = this.userByEmail(email, name);
      this.db.prepare("UPDATE attempts SET user_id = ? WHERE id = ?").run(user.id, id);
      return true;
    })();
  }

  /** The stored password hash of the account of `email`: undefined without an account, null when it has none yet. */
  passwordHash(email: string): string | null | undefined {
    const row = this.db
      .prepare("SELECT password_hash FROM users WHERE email = ?")
      .get(email.trim().toLowerCase()) as { password_hash: string | null } | undefined;
    return row === undefined ? undefined : row.password_hash;
  }

  /**
   * Gives the existing account of `email` its first password; false when it has one already
   * (set by an approval that came first, which must then be checked instead).
   */
  setFirstPassword(email: string, hash: string): boolean {
    return (
      this.db
        .prepare("UPDATE users SET password_hash = ? WHERE email = ? AND password_hash IS NULL")
        .run(hash, email.trim().toLowerCase()).changes === 1
    );
  }

  /**
   * The token of an approved attempt, handed out once: the attempt is removed in the same
   * step, so a second poll (or a replayed one) finds nothing.
   */
  completeAttempt(id: string, secret: string, now: number): string | null {
    return this.db.transaction(() => {
      const row = this.db
        .prepare("SELECT secret_hash, user_id, expires_at FROM attempts WHERE id = ?")
        .get(id) as { secret_hash: string; user_id: string | null; expires_at: number } | undefined;
      if (row === undefined || row.expires_at <= now) return null;
      const given = Buffer.from(hashSecret(secret), "hex");
      if (!timingSafeEqual(given, Buffer.from(row.secret_hash, "hex"))) return null;
      if (row.user_id === null) return null;
      this.db.prepare("DELETE FROM attempts WHERE id = ?").run(id);
      return this.issueToken(row.user_id, now);
    })();
  }

  userByEmail(email: string, name: string | null): User {
    const key = email.trim().toLowerCase();
    const found = this.db
      .prepare("SELECT id, email, name, created_at FROM users WHERE email = ?")
      .get(key) as User | undefined;
    if (found) return found;
    const user: User = { id: randomUUID(), email: key, name, created_at: new Date().toISOString() };
    // Never handed out with the user: the hash stays in the store.
    this.db
      .prepare(
        "INSERT INTO users (id, email, name, created_at) VALUES (@id, @email, @name, @created_at)",
      )
      .run(user);
    return user;
  }

  issueToken(userId: string, now = Date.now()): string {
    const token = `qvt_${randomText(32)}`;
    this.db
      .prepare("INSERT INTO tokens (hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
      .run(hashSecret(token), userId, new Date(now).toISOString(), now + TOKEN_IDLE_MS);
    return token;
  }

  /** The user of a token that has not expired; each use renews the token. */
  userByToken(token: string, now = Date.now()): User | null {
    const hash = hashSecret(token);
    const row = this.db
      .prepare(
        "SELECT u.id, u.email, u.name, u.created_at, t.expires_at FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.hash = ?",
      )
      .get(hash) as (User & { expires_at: number }) | undefined;
    if (row === undefined) return null;
    if (row.expires_at <= now) {
      this.db.prepare("DELETE FROM tokens WHERE hash = ?").run(hash);
      return null;
    }
    if (now + TOKEN_IDLE_MS - row.expires_at >= TOKEN_RENEW_STEP_MS)
      this.db
        .prepare("UPDATE tokens SET expires_at = ? WHERE hash = ?")
        .run(now + TOKEN_IDLE_MS, hash);
    const { expires_at: _, ...user } = row;
    return user;
  }

  /** Ends a token at once (sign-out); false when it was not there. */
  revokeToken(token: string): boolean {
    return this.db.prepare("DELETE FROM tokens WHERE hash = ?").run(hashSecret(token)).changes > 0;
  }

  // --- records ---------------------------------------------------------------------------------

  private static toRecord(row: {
    id: string;
    data: string;
    created_at: string;
    updated_at: string;
  }): StoredRecord {
    return {
      id: row.id,
      ...(JSON.parse(row.data) as Record<string, Json>),
      created_at: row.created_at,
      updated_at: row.updated_at,
    };
  }

  count(kind: Kind, userId: string): number {
    return (
      this.db
        .prepare("SELECT count(*) AS n FROM records WHERE user_id = ? AND kind = ?")
        .get(userId, kind.path) as { n: number }
    ).n;
  }

  list(kind: Kind, userId: string, limit: number, offset: number): StoredRecord[] {
    const rows = this.db
      .prepare(
        "SELECT id, data, created_at, updated_at FROM records WHERE user_id = ? AND kind = ? ORDER BY seq LIMIT ? OFFSET ?",
      )
      .all(userId, kind.path, limit, offset) as {
      id: string;
      data: string;
      created_at: string;
      updated_at: string;
    }[];
    return rows.map(Store.toRecord);
  }

  /**
   * The JSON text of a page of records, joined from the stored texts without parsing them:
   * the whole-list read is the hottest call of the interface.
   */
  listText(kind: Kind, userId: string, limit: number, offset: number): string {
    const rows = this.db
      .prepare(
        "SELECT id, data, created_at, updated_at FROM records WHERE user_id = ? AND kind = ? ORDER BY seq LIMIT ? OFFSET ?",
      )
      .raw()
      .all(userId, kind.path, limit, offset) as [string, string, string, string][];
    // Ids are UUIDs and the times ISO texts, so they need no escaping.
    const parts = rows.map(([id, data, created, updated]) => {
      const inner = data.slice(1, -1);
      return `{"id":"${id}"${inner ? "," + inner : ""},"created_at":"${created}","updated_at":"${updated}"}`;
    });
    return `[${parts.join(",")}]`;
  }

  get(kind: Kind, userId: string, id: string): StoredRecord | null {
    const row = this.db
      .prepare(
        "SELECT id, data, created_at, updated_at FROM records WHERE user_id = ? AND kind = ? AND id = ?",
      )
      .get(userId, kind.path, id.toLowerCase()) as
      { id: string; data: string; created_at: string; updated_at: string } | undefined;
    return row ? Store.toRecord(row) : null;
  }

  create(kind: Kind, userId: string, fields: Record<string, Json>): StoredRecord {
    const id = randomUUID();
    const now = new Date().toISOString();
    this.db
      .prepare(
        "INSERT INTO records (kind, id, user_id, data, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
      )
      .run(kind.path, id, userId, JSON.stringify(fields), now, now);
    return { id, ...fields, created_at: now, updated_at: now };
  }

  /** Merges `fields` into a record; null when the user has no such record. */
  update(
    kind: Kind,
    userId: string,
    id: string,
    fields: Record<string, Json>,
  ): StoredRecord | null {
    const current = this.get(kind, userId, id);
    if (current === null) return null;
    const data: Record<string, Json> = {};
    for (const f of kind.fields)
      data[f.name] = f.name in fields ? fields[f.name]! : (current[f.name] ?? f.initial);
    const now = new Date().toISOString();
    this.db
      .prepare(
        "UPDATE records SET data = ?, updated_at = ? WHERE user_id = ? AND kind = ? AND id = ?",
      )
      .run(JSON.stringify(data), now, userId, kind.path, current.id);
    return { id: current.id, ...data, created_at: current.created_at as string, updated_at: now };
  }

  remove(kind: Kind, userId: string, id: string): boolean {
    return (
      this.db
        .prepare("DELETE FROM records WHERE user_id = ? AND kind = ? AND id = ?")
        .run(userId, kind.path, id.toLowerCase()).changes > 0
    );
  }

  /** Applies `change` to each of the user's records of a kind, storing the ones it changed. */
  rewriteAll(
    kind: Kind,
    userId: string,
    change: (r: StoredRecord) => Record<string, Json> | null,
  ): void {
    for (const r of this.list(kind, userId, -1, 0)) {
      const fields = change(r);
      if (fields !== null) this.update(kind, userId, r.id, fields);
    }
  }

  transaction<T>(fn: () => T): T {
    return this.db.transaction(fn)();
  }
}
