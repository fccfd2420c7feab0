// Tokens each user spent on the assistant: a rolling hourly budget, and the tokens held for
// exchanges under way, both in the database so that every instance draws on one budget.
import { randomUUID } from "node:crypto";
import { row, sql, type Database } from "./db/database.js";

export const HOUR_MS = 60 * 60 * 1000;

export interface Usage {
  used: number;
  limit: number;
  remaining: number;
  /** Unix time in seconds when the oldest spending of the window leaves it. */
  reset_at: number;
}

/** A hold on part of a user's budget; `id` null when nothing could be held. */
export interface Reservation {
  id: string | null;
  usage: Usage;
  /** What was free of the budget when it was held (before this hold). */
  available: number;
}

export class UsageStore {
  constructor(private readonly database: Database) {}

  async add(userId: string, tokens: number, now: number): Promise<void> {
    if (tokens <= 0) return;
    await this.database.transaction(async (tx) => {
      // Older rows count no more; dropping them keeps the table at an hour's worth.
      await sql`DELETE FROM ai_usage WHERE user_id = ${userId} AND at <= ${now - HOUR_MS}`.execute(
        tx,
      );
      await sql`INSERT INTO ai_usage (user_id, at, tokens) VALUES (${userId}, ${now}, ${Math.ceil(tokens)})`.execute(
        tx,
      );
    });
  }

  async of(userId: string, limit: number, now: number, runner = this.database.db): Promise<Usage> {
    const found = (await row(
      runner,
      sql<{
        used: number;
        oldest: number | null;
      }>`SELECT CAST(COALESCE(SUM(tokens), 0) AS BIGINT) AS used, MIN(at) AS oldest FROM ai_usage WHERE user_id = ${userId} AND at > ${now - HOUR_MS}`,
    ))!;
    const used = Number(found.used);
    const resetMs = found.oldest === null ? now : Number(found.oldest) + HOUR_MS;
    return {
      used,
      limit,
      remaining: Math.max(0, limit - used),
      reset_at: Math.ceil(resetMs / 1000),
    };
  }

  /**
   * Holds `want(available)` tokens of the user's budget until `until` (an instance that dies
   * mid-answer gives them back then); turns sent at once to any instances share one budget.
   */
  reserve(
    userId: string,
    limit: number,
    now: number,
    until: number,
    want: (available: number) => number,
  ): Promise<Reservation> {
    return this.database.locked(`ai-budget:${userId}`, async (tx) => {
      await sql`DELETE FROM ai_reservations WHERE user_id = ${userId} AND expires_at <= ${now}`.execute(
        tx,
      );
      const usage = await this.of(userId, limit, now, tx);
      const held = Number(
        (await row(
          tx,
          sql<{
            n: number;
          }>`SELECT CAST(COALESCE(SUM(tokens), 0) AS BIGINT) AS n FROM ai_reservations WHERE user_id = ${userId}`,
        ))!.n,
      );
      const available = usage.remaining - held;
      if (available <= 0) return { id: null, usage, available };
      const id = randomUUID();
      await sql`INSERT INTO ai_reservations (id, user_id, tokens, expires_at) VALUES (${id}, ${userId}, ${Math.min(available, want(available))}, ${until})`.execute(
        tx,
      );
      return { id, usage, available };
    });
  }

  /** Ends a hold and counts what the exchange cost, in one step: the budget never shows both or neither. */
  async settle(id: string, userId: string, tokens: number, now: number): Promise<void> {
    await this.database.transaction(async (tx) => {
      await sql`DELETE FROM ai_reservations WHERE id = ${id}`.execute(tx);
      if (tokens <= 0) return;
      await sql`DELETE FROM ai_usage WHERE user_id = ${userId} AND at <= ${now - HOUR_MS}`.execute(
        tx,
      );
      await sql`INSERT INTO ai_usage (user_id, at, tokens) VALUES (${userId}, ${now}, ${Math.ceil(tokens)})`.execute(
        tx,
      );
    });
  }
}
