// Tokens each user spent on the assistant, in SQLite: a rolling hourly budget.
import type Database from "better-sqlite3";

export const HOUR_MS = 60 * 60 * 1000;

export interface Usage {
  used: number;
  limit: number;
  remaining: number;
  /** Unix time in seconds when the oldest spending of the window leaves it. */
  reset_at: number;
}

export class UsageStore {
  constructor(private readonly db: Database.Database) {
    db.exec(`
CREATE TABLE IF NOT EXISTS ai_usage (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  tokens INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_usage_by_user ON ai_usage (user_id, at);`);
  }

  add(userId: string, tokens: number, now: number): void {
    if (tokens <= 0) return;
    this.db.transaction(() => {
      // Older rows count no more; dropping them keeps the table at an hour's worth.
      this.db
        .prepare("DELETE FROM ai_usage WHERE user_id = ? AND at <= ?")
        .run(userId, now - HOUR_MS);
      this.db
        .prepare("INSERT INTO ai_usage (user_id, at, tokens) VALUES (?, ?, ?)")
        .run(userId, now, Math.ceil(tokens));
    })();
  }

  of(userId: string, limit: number, now: number): Usage {
    const row = this.db
      .prepare(
        "SELECT COALESCE(SUM(tokens), 0) AS used, MIN(at) AS oldest FROM ai_usage WHERE user_id = ? AND at > ?",
      )
      .get(userId, now - HOUR_MS) as { used: number; oldest: number | null };
    const resetMs = row.oldest === null ? now : row.oldest + HOUR_MS;
    return {
      used: row.used,
      limit,
      remaining: Math.max(0, limit - row.used),
      reset_at: Math.ceil(resetMs / 1000),
    };
  }
}
