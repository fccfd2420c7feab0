// The service's SQLite store: users, sign-in attempts, hashed tokens and the users' records.
// Every write that touches more than one row runs in one transaction.
import Database from "better-sqlite3";
import { createHash, randomBytes, randomUUID, timingSafeEqual } from "node:crypto";
import { mkdirSync } from "node:fs";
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
export const MAX_OPEN_ATTEMPTS = 1000;

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS attempts (
  id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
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

export const hashSecret = (s: string): string => createHash("sha256").update(s).digest("hex");
const randomText = (bytes: number): string => randomBytes(bytes).toString("base64url");

export class Store {
  readonly db: Database.Database;

  constructor(file: string) {
    if (file !== ":memory:") mkdirSync(dirname(file), { recursive: true, mode: 0o700 });
    this.db = new Database(file);
    this.db.pragma("journal_mode = WAL");
    this.db.pragma("synchronous = NORMAL");
    this.db.pragma("foreign_keys = ON");
    this.db.exec(SCHEMA);
  }

  close(): void {
    this.db.close();
  }

  reset(): void {
    this.db.exec("DELETE FROM records; DELETE FROM attempts; DELETE FROM tokens; DELETE FROM users;");
  }

  // --- sign-in -------------------------------------------------------------------------------

  startAttempt(now: number): { attempt_id: string; poll_secret: string } | null {
    return this.db.transaction(() => {
      this.db.prepare("DELETE FROM attempts WHERE expires_at <= ?").run(now);
      const open = this.db.prepare("SELECT count(*) AS n FROM attempts").get() as { n: number };
      if (open.n >= MAX_OPEN_ATTEMPTS) return null;
      const attempt_id = randomUUID();
      const poll_secret = randomText(32);
      this.db
        .prepare("INSERT INTO attempts (id, secret_hash, expires_at) VALUES (?, ?, ?)")
        .run(attempt_id, hashSecret(poll_secret), now + ATTEMPT_LIFETIME_MS);
      return { attempt_id, poll_secret };
    })();
  }

  /** Whether an attempt is open (not expired, not yet approved). */
  attemptOpen(id: string, now: number): boolean {
    const row = this.db.prepare("SELECT user_id, expires_at FROM attempts WHERE id = ?").get(id) as
      | { user_id: string | null; expires_at: number }
      | undefined;
    return row !== undefined && row.expires_at > now && row.user_id === null;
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

  /**
   * The token of an approved attempt, handed out once: the attempt is removed in the same
   * step, so a second poll (or a replayed one) finds nothing.
   */
  completeAttempt(id: string, secret: string, now: number): string | null {
    return this.db.transaction(() => {
      const row = this.db.prepare("SELECT secret_hash, user_id, expires_at FROM attempts WHERE id = ?").get(id) as
        | { secret_hash: string; user_id: string | null; expires_at: number }
        | undefined;
      if (row === undefined || row.expires_at <= now) return null;
      const given = Buffer.from(hashSecret(secret), "hex");
      if (!timingSafeEqual(given, Buffer.from(row.secret_hash, "hex"))) return null;
      if (row.user_id === null) return null;
      this.db.prepare("DELETE FROM attempts WHERE id = ?").run(id);
      return this.issueToken(row.user_id);
    })();
  }

  userByEmail(email: string, name: string | null): User {
    const key = email.trim().toLowerCase();
    const found = this.db.prepare("SELECT * FROM users WHERE email = ?").get(key) as User | undefined;
    if (found) return found;
    const user: User = { id: randomUUID(), email: key, name, created_at: new Date().toISOString() };
    this.db.prepare("INSERT INTO users (id, email, name, created_at) VALUES (@id, @email, @name, @created_at)").run(user);
    return user;
  }

  issueToken(userId: string): string {
    const token = `qvt_${randomText(32)}`;
    this.db
      .prepare("INSERT INTO tokens (hash, user_id, created_at) VALUES (?, ?, ?)")
      .run(hashSecret(token), userId, new Date().toISOString());
    return token;
  }

  userByToken(token: string): User | null {
    const row = this.db
      .prepare("SELECT u.* FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.hash = ?")
      .get(hashSecret(token)) as User | undefined;
    return row ?? null;
  }

  // --- records ---------------------------------------------------------------------------------

  private static toRecord(row: { id: string; data: string; created_at: string; updated_at: string }): StoredRecord {
    return { id: row.id, ...(JSON.parse(row.data) as Record<string, Json>), created_at: row.created_at, updated_at: row.updated_at };
  }

  count(kind: Kind, userId: string): number {
    return (this.db.prepare("SELECT count(*) AS n FROM records WHERE user_id = ? AND kind = ?").get(userId, kind.path) as { n: number }).n;
  }

  list(kind: Kind, userId: string, limit: number, offset: number): StoredRecord[] {
    const rows = this.db
      .prepare("SELECT id, data, created_at, updated_at FROM records WHERE user_id = ? AND kind = ? ORDER BY seq LIMIT ? OFFSET ?")
      .all(userId, kind.path, limit, offset) as { id: string; data: string; created_at: string; updated_at: string }[];
    return rows.map(Store.toRecord);
  }

  /**
   * The JSON text of a page of records, joined from the stored texts without parsing them:
   * the whole-list read is the hottest call of the interface.
   */
  listText(kind: Kind, userId: string, limit: number, offset: number): string {
    const rows = this.db
      .prepare("SELECT id, data, created_at, updated_at FROM records WHERE user_id = ? AND kind = ? ORDER BY seq LIMIT ? OFFSET ?")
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
      .prepare("SELECT id, data, created_at, updated_at FROM records WHERE user_id = ? AND kind = ? AND id = ?")
      .get(userId, kind.path, id.toLowerCase()) as { id: string; data: string; created_at: string; updated_at: string } | undefined;
    return row ? Store.toRecord(row) : null;
  }

  create(kind: Kind, userId: string, fields: Record<string, Json>): StoredRecord {
    const id = randomUUID();
    const now = new Date().toISOString();
    this.db
      .prepare("INSERT INTO records (kind, id, user_id, data, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)")
      .run(kind.path, id, userId, JSON.stringify(fields), now, now);
    return { id, ...fields, created_at: now, updated_at: now };
  }

  /** Merges `fields` into a record; null when the user has no such record. */
  update(kind: Kind, userId: string, id: string, fields: Record<string, Json>): StoredRecord | null {
    const current = this.get(kind, userId, id);
    if (current === null) return null;
    const data: Record<string, Json> = {};
    for (const f of kind.fields) data[f.name] = f.name in fields ? fields[f.name]! : (current[f.name] ?? f.initial);
    const now = new Date().toISOString();
    this.db
      .prepare("UPDATE records SET data = ?, updated_at = ? WHERE user_id = ? AND kind = ? AND id = ?")
      .run(JSON.stringify(data), now, userId, kind.path, current.id);
    return { id: current.id, ...data, created_at: current.created_at as string, updated_at: now };
  }

  remove(kind: Kind, userId: string, id: string): boolean {
    return this.db.prepare("DELETE FROM records WHERE user_id = ? AND kind = ? AND id = ?").run(userId, kind.path, id.toLowerCase()).changes > 0;
  }

  /** Applies `change` to each of the user's records of a kind, storing the ones it changed. */
  rewriteAll(kind: Kind, userId: string, change: (r: StoredRecord) => Record<string, Json> | null): void {
    for (const r of this.list(kind, userId, -1, 0)) {
      const fields = change(r);
      if (fields !== null) this.update(kind, userId, r.id, fields);
    }
  }

  transaction<T>(fn: () => T): T {
    return this.db.transaction(fn)();
  }
}
