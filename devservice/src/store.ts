// The service's store: users, sign-in attempts, hashed tokens and the users' records, on the
// embedded SQLite file or a PostgreSQL server (db/database.ts). Every write that touches more
// than one row runs in one transaction; a check and the write it allows run under one lock, so
// instances sharing a database act as one.
import { createHash, randomBytes, randomUUID, timingSafeEqual } from "node:crypto";
import { changes, Database, row, sql, type Runner, type Tx } from "./db/database.js";
import type { Json, Kind } from "./records.js";
import { SaveQueue } from "./save_queue.js";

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
/** Tokens whose users this instance remembers (tokenHint); the oldest are forgotten first. */
const MAX_TOKEN_HINTS = 10_000;
/** How long an approval may hold its attempt while its password is checked (an instance may die). */
const APPROVING_MS = 60 * 1000;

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

/** What this instance last learned of a token it found valid: a hint, never proof (tokenHint). */
export interface TokenHint {
  hash: string;
  userId: string;
}

export class Store {
  /** By token hash: the user and the end this instance last read for it. */
  private readonly hints = new Map<string, { userId: string; expires_at: number }>();

  private readonly saves: SaveQueue;

  private constructor(readonly database: Database) {
    this.saves = new SaveQueue(database.db);
  }

  /** Opens the database a setting names (a file, or a postgres:// URL) and brings it up to date. */
  static async open(target: string): Promise<Store> {
    return new Store(await Database.open(target));
  }

  get db() {
    return this.database.db;
  }

  close(): Promise<void> {
    return this.database.close();
  }

  async reset(): Promise<void> {
    this.hints.clear();
    await this.database.transaction(async (tx) => {
      for (const table of ["records", "attempts", "tokens", "signin_failures", "users"])
        await sql`DELETE FROM ${sql.table(table)}`.execute(tx);
    });
  }

  // --- sign-in -------------------------------------------------------------------------------

  /**
   * Starts a sign-in for `client` (who asked: see clients.ts); "client" when that client
   * has its share of open attempts already, "all" when the store has.
   */
  startAttempt(
    client: string,
    now: number,
  ): Promise<{ attempt_id: string; poll_secret: string; code: string } | "client" | "all"> {
    return this.database.locked("attempts", async (tx) => {
      await sql`DELETE FROM attempts WHERE expires_at <= ${now}`.execute(tx);
      const mine = await row(
        tx,
        sql<{ n: number }>`SELECT count(*) AS n FROM attempts WHERE client = ${client}`,
      );
      if (mine!.n >= MAX_OPEN_ATTEMPTS_PER_CLIENT) return "client";
      const open = await row(tx, sql<{ n: number }>`SELECT count(*) AS n FROM attempts`);
      if (open!.n >= MAX_OPEN_ATTEMPTS) return "all";
      const attempt_id = randomUUID();
      const poll_secret = randomText(32);
      const code = attemptCode();
      await tx
        .insertInto("attempts")
        .values({
          id: attempt_id,
          secret_hash: hashSecret(poll_secret),
          expires_at: now + ATTEMPT_LIFETIME_MS,
          client,
          code,
        })
        .execute();
      return { attempt_id, poll_secret, code };
    });
  }

  /** Whether an attempt is open (not expired, not yet approved). */
  async attemptOpen(id: string, now: number, runner: Runner = this.db): Promise<boolean> {
    return (await this.openAttempt(id, now, runner)) !== null;
  }

  /** Who started an open attempt and its code; null when it is not open. */
  async openAttempt(
    id: string,
    now: number,
    runner: Runner = this.db,
  ): Promise<{ client: string; code: string } | null> {
    const found = (await runner
      .selectFrom("attempts")
      .select(["client", "code", "user_id", "expires_at"])
      .where("id", "=", id)
      .executeTakeFirst()) as
      { client: string; code: string; user_id: string | null; expires_at: number } | undefined;
    if (found === undefined || found.expires_at <= now || found.user_id !== null) return null;
    return { client: found.client, code: found.code };
  }

  /**
   * Marks an open attempt as being approved, for every instance: false when another approval
   * of it is under way. An instance that dies meanwhile holds it only for a minute.
   */
  async claimApproval(id: string, now: number): Promise<boolean> {
    return (
      (await changes(
        this.db,
        sql`UPDATE attempts SET approving_until = ${now + APPROVING_MS} WHERE id = ${id} AND (approving_until IS NULL OR approving_until <= ${now})`,
      )) === 1
    );
  }

  async releaseApproval(id: string): Promise<void> {
    await sql`UPDATE attempts SET approving_until = NULL WHERE id = ${id}`.execute(this.db);
  }

  /** The account of `email` as the sign-in sees it, or undefined without one. */
  async account(email: string, runner: Runner = this.db): Promise<Account | undefined> {
    return (await runner
      .selectFrom("users")
      .select(["id", "password_hash", "owner_uid"])
      .where("email", "=", email.trim().toLowerCase())
      .executeTakeFirst()) as Account | undefined;
  }

  /** How many accounts `creator` made since `since` (milliseconds). */
  async accountsMadeBy(creator: string, since: number): Promise<number> {
    return (await row(
      this.db,
      sql<{
        n: number;
      }>`SELECT count(*) AS n FROM users WHERE creator = ${creator} AND created_ms > ${since}`,
    ))!.n;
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
  ): Promise<"approved" | "closed" | "exists"> {
    const email = account.email.trim().toLowerCase();
    return this.database.locked(`account:${email}`, async (tx) => {
      if (!(await this.attemptOpen(id, now, tx))) return "closed";
      if ((await this.account(email, tx)) !== undefined) return "exists";
      const userId = randomUUID();
      await tx
        .insertInto("users")
        .values({
          id: userId,
          email,
          name: account.name,
          created_at: new Date(now).toISOString(),
          password_hash: account.hash,
          owner_uid: account.ownerUid,
          creator: account.creator,
          created_ms: now,
        })
        .execute();
      await tx.updateTable("attempts").set({ user_id: userId }).where("id", "=", id).execute();
      return "approved";
    });
  }

  /** Approves an open attempt for the account of `email`, creating it on first use. */
  approveAttempt(id: string, email: string, name: string | null, now: number): Promise<boolean> {
    return this.database.locked(`account:${email.trim().toLowerCase()}`, async (tx) => {
      if (!(await this.attemptOpen(id, now, tx))) return false;
      const user = await this.userByEmail(email, name, tx);
      await tx.updateTable("attempts").set({ user_id: user.id }).where("id", "=", id).execute();
      return true;
    });
  }

  /** The stored password hash of the account of `email`: undefined without an account, null when it has none yet. */
  async passwordHash(email: string): Promise<string | null | undefined> {
    const found = (await this.db
      .selectFrom("users")
      .select("password_hash")
      .where("email", "=", email.trim().toLowerCase())
      .executeTakeFirst()) as { password_hash: string | null } | undefined;
    return found === undefined ? undefined : found.password_hash;
  }

  /**
   * Gives the existing account of `email` its first password; false when it has one already
   * (set by an approval that came first, which must then be checked instead).
   */
  async setFirstPassword(email: string, hash: string): Promise<boolean> {
    return (
      (await changes(
        this.db,
        sql`UPDATE users SET password_hash = ${hash} WHERE email = ${email.trim().toLowerCase()} AND password_hash IS NULL`,
      )) === 1
    );
  }

  /**
   * The token of an approved attempt, handed out once: the attempt is removed in the same
   * step, so a second poll (or a replayed one) finds nothing.
   */
  completeAttempt(id: string, secret: string, now: number): Promise<string | null> {
    return this.database.transaction(async (tx) => {
      const found = (await tx
        .selectFrom("attempts")
        .select(["secret_hash", "user_id", "expires_at"])
        .where("id", "=", id)
        .executeTakeFirst()) as
        { secret_hash: string; user_id: string | null; expires_at: number } | undefined;
      if (found === undefined || found.expires_at <= now) return null;
      const given = Buffer.from(hashSecret(secret), "hex");
      if (!timingSafeEqual(given, Buffer.from(found.secret_hash, "hex"))) return null;
      if (found.user_id === null) return null;
      // Only the poll that removed it gets the token: two at once on two instances get one.
      if (
        (await changes(tx, sql`DELETE FROM attempts WHERE id = ${id} AND user_id IS NOT NULL`)) !==
        1
      )
        return null;
      return this.issueToken(found.user_id, now, tx);
    });
  }

  async userByEmail(email: string, name: string | null, runner: Runner = this.db): Promise<User> {
    const key = email.trim().toLowerCase();
    const user: User = { id: randomUUID(), email: key, name, created_at: new Date().toISOString() };
    // Never handed out with the user: the hash stays in the store. Two first sign-ins at once
    // (on two instances) make one account.
    await sql`INSERT INTO users (id, email, name, created_at) VALUES (${user.id}, ${key}, ${name}, ${user.created_at}) ON CONFLICT (email) DO NOTHING`.execute(
      runner,
    );
    return (await runner
      .selectFrom("users")
      .select(["id", "email", "name", "created_at"])
      .where("email", "=", key)
      .executeTakeFirstOrThrow()) as User;
  }

  async issueToken(userId: string, now = Date.now(), runner: Runner = this.db): Promise<string> {
    const token = `qvt_${randomText(32)}`;
    await runner
      .insertInto("tokens")
      .values({
        hash: hashSecret(token),
        user_id: userId,
        created_at: new Date(now).toISOString(),
        expires_at: now + TOKEN_IDLE_MS,
      })
      .execute();
    return token;
  }

  /** The user of a token that has not expired; each use renews the token. */
  async userByToken(token: string, now = Date.now()): Promise<User | null> {
    const hash = hashSecret(token);
    const found = await row(
      this.db,
      sql<
        User & { expires_at: number }
      >`SELECT u.id, u.email, u.name, u.created_at, t.expires_at FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.hash = ${hash}`,
    );
    this.hints.delete(hash);
    if (found === undefined) return null;
    if (found.expires_at <= now) {
      await sql`DELETE FROM tokens WHERE hash = ${hash}`.execute(this.db);
      return null;
    }
    let expires_at = found.expires_at;
    if (now + TOKEN_IDLE_MS - expires_at >= TOKEN_RENEW_STEP_MS) {
      expires_at = now + TOKEN_IDLE_MS;
      await sql`UPDATE tokens SET expires_at = ${expires_at} WHERE hash = ${hash}`.execute(this.db);
    }
    if (this.hints.size >= MAX_TOKEN_HINTS) this.hints.delete(this.hints.keys().next().value!);
    this.hints.set(hash, { userId: found.id, expires_at });
    const { expires_at: _, ...user } = found;
    return user;
  }

  /**
   * The user this instance last found `token` to be valid for, when a use now would not renew
   * it (userByToken would only read): a write may then check the token in its own statement
   * (createWithToken) instead of reading it first. Null when the token must be read.
   */
  tokenHint(token: string, now: number): TokenHint | null {
    const hash = hashSecret(token);
    const hint = this.hints.get(hash);
    // The end read here is never later than the stored one (only renewals move it), so a
    // renewal due by the stored end is due by this one too.
    if (hint === undefined || hint.expires_at <= now) return null;
    if (now + TOKEN_IDLE_MS - hint.expires_at >= TOKEN_RENEW_STEP_MS) return null;
    return { hash, userId: hint.userId };
  }

  /** Ends a token at once (sign-out); false when it was not there. */
  async revokeToken(token: string): Promise<boolean> {
    const hash = hashSecret(token);
    this.hints.delete(hash);
    return (await changes(this.db, sql`DELETE FROM tokens WHERE hash = ${hash}`)) > 0;
  }

  // --- records ---------------------------------------------------------------------------------

  private static toRecord(r: {
    id: string;
    data: string;
    created_at: string;
    updated_at: string;
  }): StoredRecord {
    return {
      id: r.id,
      ...(JSON.parse(r.data) as Record<string, Json>),
      created_at: r.created_at,
      updated_at: r.updated_at,
    };
  }

  async count(kind: Kind, userId: string, runner: Runner = this.db): Promise<number> {
    return (await row(
      runner,
      sql<{
        n: number;
      }>`SELECT count(*) AS n FROM records WHERE user_id = ${userId} AND kind = ${kind.path}`,
    ))!.n;
  }

  private page(runner: Runner, kind: Kind, userId: string, limit: number, offset: number) {
    let q = runner
      .selectFrom("records")
      .select(["id", "data", "created_at", "updated_at"])
      .where("user_id", "=", userId)
      .where("kind", "=", kind.path)
      .orderBy("seq");
    if (limit >= 0) q = q.limit(limit).offset(offset);
    return q;
  }

  async list(
    kind: Kind,
    userId: string,
    limit: number,
    offset: number,
    runner: Runner = this.db,
  ): Promise<StoredRecord[]> {
    const found = (await this.page(runner, kind, userId, limit, offset).execute()) as {
      id: string;
      data: string;
      created_at: string;
      updated_at: string;
    }[];
    return found.map(Store.toRecord);
  }

  /**
   * The JSON text of a page of records in pieces, joined from the stored texts without parsing
   * them, read a batch of rows at a time: the whole-list read is the hottest call of the
   * interface, and its answer may be tens of megabytes.
   */
  async *listChunks(
    kind: Kind,
    userId: string,
    limit: number,
    offset: number,
  ): AsyncGenerator<string> {
    // Small enough that a request of another user waits for a few milliseconds of it at most.
    const BATCH = 25;
    let first = true;
    yield "[";
    let after: number | null = null;
    for (let done = 0; done < limit;) {
      const take = Math.min(BATCH, limit - done);
      // The first batch by position, the later ones after the last row sent: each costs its own
      // rows only, and a row removed meanwhile moves no other out of the answer.
      let q = this.db
        .selectFrom("records")
        .select(["seq", "id", "data", "created_at", "updated_at"])
        .where("user_id", "=", userId)
        .where("kind", "=", kind.path)
        .orderBy("seq")
        .limit(take);
      q = after === null ? q.offset(offset) : q.where("seq", ">", after);
      const batch = (await q.execute()) as {
        seq: number;
        id: string;
        data: string;
        created_at: string;
        updated_at: string;
      }[];
      if (batch.length === 0) break;
      // Ids are UUIDs and the times ISO texts, so they need no escaping.
      const parts = batch.map(({ id, data, created_at, updated_at }) => {
        const inner = data.slice(1, -1);
        return `{"id":"${id}"${inner ? "," + inner : ""},"created_at":"${created_at}","updated_at":"${updated_at}"}`;
      });
      yield (first ? "" : ",") + parts.join(",");
      first = false;
      done += batch.length;
      after = Number(batch[batch.length - 1]!.seq);
      if (batch.length < take) break;
    }
    yield "]";
  }

  /** The JSON text of a page of records at once (small pages, and reads in-process). */
  async listText(kind: Kind, userId: string, limit: number, offset: number): Promise<string> {
    let text = "";
    for await (const piece of this.listChunks(kind, userId, limit, offset)) text += piece;
    return text;
  }

  async get(
    kind: Kind,
    userId: string,
    id: string,
    runner: Runner = this.db,
  ): Promise<StoredRecord | null> {
    const found = (await runner
      .selectFrom("records")
      .select(["id", "data", "created_at", "updated_at"])
      .where("user_id", "=", userId)
      .where("kind", "=", kind.path)
      .where("id", "=", id.toLowerCase())
      .executeTakeFirst()) as
      { id: string; data: string; created_at: string; updated_at: string } | undefined;
    return found ? Store.toRecord(found) : null;
  }

  async create(
    kind: Kind,
    userId: string,
    fields: Record<string, Json>,
    runner: Runner = this.db,
  ): Promise<StoredRecord> {
    const id = randomUUID();
    const now = new Date().toISOString();
    await runner
      .insertInto("records")
      .values({
        kind: kind.path,
        id,
        user_id: userId,
        data: JSON.stringify(fields),
        created_at: now,
        updated_at: now,
      })
      .execute();
    return { id, ...fields, created_at: now, updated_at: now };
  }

  /**
   * Creates a record as `create` does, in the same statement as the check that the token of
   * `hint` is still stored, unexpired and its user's: one round trip instead of the token's read
   * and then the write. Null when that check failed (nothing is written then).
   */
  async createWithToken(
    kind: Kind,
    hint: TokenHint,
    fields: Record<string, Json>,
    now: number,
  ): Promise<StoredRecord | null> {
    const id = randomUUID();
    const at = new Date().toISOString();
    const written = await this.saves.add({
      kind: kind.path,
      id,
      data: JSON.stringify(fields),
      at,
      hash: hint.hash,
      userId: hint.userId,
      now,
    });
    if (written) return { id, ...fields, created_at: at, updated_at: at };
    this.hints.delete(hint.hash);
    return null;
  }

  /** Merges `fields` into a record; null when the user has no such record. */
  async update(
    kind: Kind,
    userId: string,
    id: string,
    fields: Record<string, Json>,
    runner: Runner = this.db,
  ): Promise<StoredRecord | null> {
    const current = await this.get(kind, userId, id, runner);
    if (current === null) return null;
    const data: Record<string, Json> = {};
    for (const f of kind.fields)
      data[f.name] = f.name in fields ? fields[f.name]! : (current[f.name] ?? f.initial);
    const now = new Date().toISOString();
    await runner
      .updateTable("records")
      .set({ data: JSON.stringify(data), updated_at: now })
      .where("user_id", "=", userId)
      .where("kind", "=", kind.path)
      .where("id", "=", current.id)
      .execute();
    return { id: current.id, ...data, created_at: current.created_at as string, updated_at: now };
  }

  async remove(kind: Kind, userId: string, id: string, runner: Runner = this.db): Promise<boolean> {
    return (
      (await changes(
        runner,
        sql`DELETE FROM records WHERE user_id = ${userId} AND kind = ${kind.path} AND id = ${id.toLowerCase()}`,
      )) > 0
    );
  }

  /** Applies `change` to each of the user's records of a kind, storing the ones it changed. */
  async rewriteAll(
    kind: Kind,
    userId: string,
    change: (r: StoredRecord) => Record<string, Json> | null,
    runner: Runner = this.db,
  ): Promise<void> {
    for (const r of await this.list(kind, userId, -1, 0, runner)) {
      const fields = change(r);
      if (fields !== null) await this.update(kind, userId, r.id, fields, runner);
    }
  }

  /** Runs `fn` in one transaction holding the user's lock: the user's writes take turns. */
  forUser<T>(userId: string, fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.database.locked(`user:${userId}`, fn);
  }
}
