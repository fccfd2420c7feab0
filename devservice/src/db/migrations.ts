// The versioned steps that bring a database to this build's tables, on either engine. Each step
// runs once, in order, inside one transaction with the version it reaches; a database of a newer
// build is refused unchanged. Several instances starting at once on one PostgreSQL take turns.
import type BetterSqlite from "better-sqlite3";
import { sql } from "kysely";
import { migrateMarketplace, SEED_CATEGORIES, SEED_TAGS } from "./marketplace_schema.js";
import type { Database, Engine, Tx } from "./database.js";

/** A token from before token ends lasts as if unused since it was made: the same idle time. */
const TOKEN_IDLE_MS = 30 * 24 * 60 * 60 * 1000;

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

const CHATS_AND_USAGE = `
CREATE TABLE IF NOT EXISTS chat_sessions (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  script_id TEXT NOT NULL,
  title TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS chat_sessions_by_script ON chat_sessions (user_id, script_id, seq);
CREATE TABLE IF NOT EXISTS chat_messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  session_seq INTEGER NOT NULL REFERENCES chat_sessions(seq) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  condensed INTEGER NOT NULL DEFAULT 0,
  is_summary INTEGER NOT NULL DEFAULT 0,
  script_snapshot TEXT,
  turn_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS chat_messages_by_session ON chat_messages (session_seq, seq);
CREATE TABLE IF NOT EXISTS ai_usage (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  at INTEGER NOT NULL,
  tokens INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_usage_by_user ON ai_usage (user_id, at);`;

/**
 * The tables as every SQLite file before versioned steps had them, made or completed in place:
 * each area made its own tables if missing and added its later columns on open, and the
 * marketplace kept its own version. A file of any of those builds comes out the same.
 */
function sqliteBaseline(db: BetterSqlite.Database): void {
  db.exec(SCHEMA);
  for (const [table, column, definition, fill] of ADDED_COLUMNS) {
    const columns = db.prepare(`PRAGMA table_info(${table})`).all() as { name: string }[];
    if (columns.some((c) => c.name === column)) continue;
    db.exec(`ALTER TABLE ${table} ADD COLUMN ${column} ${definition}`);
    if (fill) db.exec(fill);
  }
  db.exec(CHATS_AND_USAGE);
  migrateMarketplace(db);
}

/** The same tables on PostgreSQL, as they stand after the SQLite baseline. */
const POSTGRES_BASELINE = `
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT,
  created_at TEXT NOT NULL,
  password_hash TEXT,
  owner_uid BIGINT,
  creator TEXT,
  created_ms BIGINT
);
CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_at BIGINT NOT NULL
);
CREATE INDEX tokens_by_user ON tokens (user_id);
CREATE TABLE attempts (
  id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL,
  client TEXT NOT NULL DEFAULT '',
  code TEXT NOT NULL DEFAULT ''
);
CREATE INDEX attempts_by_client ON attempts (client);
CREATE TABLE records (
  seq BIGSERIAL PRIMARY KEY,
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  data TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (kind, id)
);
CREATE INDEX records_by_user ON records (user_id, kind, seq);
CREATE TABLE chat_sessions (
  seq BIGSERIAL PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  script_id TEXT NOT NULL,
  title TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX chat_sessions_by_script ON chat_sessions (user_id, script_id, seq);
CREATE TABLE chat_messages (
  seq BIGSERIAL PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  session_seq BIGINT NOT NULL REFERENCES chat_sessions(seq) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  condensed INTEGER NOT NULL DEFAULT 0,
  is_summary INTEGER NOT NULL DEFAULT 0,
  script_snapshot TEXT,
  turn_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX chat_messages_by_session ON chat_messages (session_seq, seq);
CREATE TABLE ai_usage (
  seq BIGSERIAL PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  at BIGINT NOT NULL,
  tokens BIGINT NOT NULL
);
CREATE INDEX ai_usage_by_user ON ai_usage (user_id, at);
CREATE TABLE mp_categories (id SERIAL PRIMARY KEY, name TEXT NOT NULL);
CREATE UNIQUE INDEX mp_categories_name ON mp_categories (lower(name));
CREATE TABLE mp_tags (id SERIAL PRIMARY KEY, name TEXT NOT NULL);
CREATE UNIQUE INDEX mp_tags_name ON mp_tags (lower(name));
CREATE TABLE mp_items (
  seq BIGSERIAL PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  script_id TEXT,
  visible INTEGER NOT NULL DEFAULT 1,
  internal_hidden INTEGER NOT NULL DEFAULT 0,
  downloads BIGINT NOT NULL DEFAULT 0,
  rating_sum BIGINT NOT NULL DEFAULT 0,
  review_count BIGINT NOT NULL DEFAULT 0,
  rating DOUBLE PRECISION,
  latest_version_seq BIGINT,
  public_version_seq BIGINT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  name TEXT NOT NULL,
  card_description TEXT NOT NULL,
  description TEXT NOT NULL,
  -- The name's words as the search matches them: split like SQLite's unicode61 does.
  name_words TSVECTOR GENERATED ALWAYS AS (to_tsvector('simple', regexp_replace(name, '[^[:alnum:]]+', ' ', 'g'))) STORED
);
CREATE INDEX mp_items_by_user ON mp_items (user_id);
CREATE INDEX mp_items_by_downloads ON mp_items (downloads DESC, seq DESC);
CREATE INDEX mp_items_by_rating ON mp_items (rating DESC NULLS LAST, seq DESC);
CREATE INDEX mp_items_by_created ON mp_items (created_at DESC, seq DESC);
CREATE INDEX mp_items_by_updated ON mp_items (updated_at DESC, seq DESC);
CREATE INDEX mp_items_words ON mp_items USING GIN (name_words);
CREATE TABLE mp_item_categories (
  item_seq BIGINT NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES mp_categories(id) ON DELETE CASCADE,
  PRIMARY KEY (item_seq, category_id)
);
CREATE INDEX mp_item_categories_by_category ON mp_item_categories (category_id, item_seq);
CREATE TABLE mp_item_tags (
  item_seq BIGINT NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES mp_tags(id) ON DELETE CASCADE,
  PRIMARY KEY (item_seq, tag_id)
);
CREATE INDEX mp_item_tags_by_tag ON mp_item_tags (tag_id, item_seq);
CREATE TABLE mp_versions (
  seq BIGSERIAL PRIMARY KEY,
  item_seq BIGINT NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  version TEXT NOT NULL,
  major BIGINT NOT NULL,
  minor BIGINT NOT NULL,
  patch BIGINT NOT NULL,
  body TEXT NOT NULL,
  requires_state_wipe INTEGER NOT NULL DEFAULT 0,
  moderation TEXT NOT NULL CHECK (moderation IN ('clear', 'scan_failed', 'needs_review', 'rejected')),
  created_at TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  UNIQUE (item_seq, version)
);
CREATE INDEX mp_versions_held ON mp_versions (item_seq) WHERE moderation IN ('scan_failed', 'needs_review');
CREATE TABLE mp_reviews (
  seq BIGSERIAL PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  item_seq BIGINT NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  rating INTEGER NOT NULL CHECK (rating BETWEEN 1 AND 5),
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (item_seq, user_id)
);
CREATE INDEX mp_reviews_by_item ON mp_reviews (item_seq, created_at DESC, seq DESC);
CREATE INDEX mp_reviews_by_user ON mp_reviews (user_id);
-- The item's rating follows its reviews, also when a reviewer's account goes.
CREATE FUNCTION mp_reviews_follow() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'INSERT' THEN
    UPDATE mp_items SET rating_sum = rating_sum + NEW.rating, review_count = review_count + 1,
      rating = (rating_sum + NEW.rating) * 1.0 / (review_count + 1) WHERE seq = NEW.item_seq;
  ELSIF TG_OP = 'DELETE' THEN
    UPDATE mp_items SET rating_sum = rating_sum - OLD.rating, review_count = review_count - 1,
      rating = CASE WHEN review_count > 1 THEN (rating_sum - OLD.rating) * 1.0 / (review_count - 1) END WHERE seq = OLD.item_seq;
  ELSIF NEW.rating <> OLD.rating THEN
    UPDATE mp_items SET rating_sum = rating_sum - OLD.rating + NEW.rating,
      rating = (rating_sum - OLD.rating + NEW.rating) * 1.0 / review_count WHERE seq = NEW.item_seq;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER mp_reviews_follow AFTER INSERT OR DELETE OR UPDATE OF rating ON mp_reviews
  FOR EACH ROW EXECUTE FUNCTION mp_reviews_follow();
CREATE TABLE mp_reports (
  seq BIGSERIAL PRIMARY KEY,
  item_seq BIGINT NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX mp_reports_by_item ON mp_reports (item_seq);
CREATE INDEX mp_reports_by_user ON mp_reports (user_id);
CREATE TABLE mp_images (
  item_seq BIGINT NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  slot TEXT NOT NULL CHECK (slot IN ('cover', 'detail')),
  mime TEXT NOT NULL,
  tag TEXT NOT NULL,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  bytes BIGINT NOT NULL,
  data BYTEA NOT NULL,
  PRIMARY KEY (item_seq, slot)
);
`;

interface Step {
  /** What the step brings, for the error of a step that fails. */
  what: string;
  run(tx: Tx, engine: Engine, sqlite: BetterSqlite.Database | null): Promise<void>;
}

const serial = (engine: Engine) =>
  engine === "sqlite" ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY";

const STEPS: Step[] = [
  {
    what: "the accounts, records, chats, assistant usage and marketplace",
    async run(tx, engine, sqlite) {
      if (engine === "sqlite") return sqliteBaseline(sqlite!);
      await sql.raw(POSTGRES_BASELINE).execute(tx);
      for (const name of SEED_CATEGORIES)
        await sql`INSERT INTO mp_categories (name) VALUES (${name})`.execute(tx);
      for (const name of SEED_TAGS)
        await sql`INSERT INTO mp_tags (name) VALUES (${name})`.execute(tx);
    },
  },
  {
    // What each instance used to hold in its memory, so any number of them act as one service.
    what: "the shared sign-in locks, approvals under way and assistant reservations",
    async run(tx, engine) {
      await sql
        .raw(
          `CREATE TABLE signin_failures (
  seq ${serial(engine)},
  key TEXT NOT NULL,
  at BIGINT NOT NULL
)`,
        )
        .execute(tx);
      await sql`CREATE INDEX signin_failures_by_key ON signin_failures (key, at)`.execute(tx);
      await sql`ALTER TABLE attempts ADD COLUMN approving_until BIGINT`.execute(tx);
      await sql`CREATE TABLE ai_reservations (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  tokens BIGINT NOT NULL,
  expires_at BIGINT NOT NULL
)`.execute(tx);
      await sql`CREATE INDEX ai_reservations_by_user ON ai_reservations (user_id, expires_at)`.execute(
        tx,
      );
    },
  },
];

export const SCHEMA_VERSION = STEPS.length;

/** Brings `database` to this build's version, one step at a time; a newer one is refused. */
export async function migrate(database: Database): Promise<void> {
  const { engine, sqlite } = database;
  await database.locked("qv-migrations", async (tx) => {
    await sql`CREATE TABLE IF NOT EXISTS qv_schema (version INTEGER NOT NULL)`.execute(tx);
    const found = (await sql<{ version: number }>`SELECT version FROM qv_schema`.execute(tx))
      .rows[0];
    if (found === undefined) await sql`INSERT INTO qv_schema (version) VALUES (0)`.execute(tx);
  });
  for (;;) {
    const done = await database.locked("qv-migrations", async (tx) => {
      const current = (await sql<{ version: number }>`SELECT version FROM qv_schema`.execute(tx))
        .rows[0]!.version;
      if (current > STEPS.length)
        throw new Error(
          `the database is of version ${current}, newer than this service's ${STEPS.length}`,
        );
      if (current === STEPS.length) return true;
      const step = STEPS[current]!;
      try {
        await step.run(tx, engine, sqlite);
      } catch (e) {
        throw new Error(
          `cannot bring the database to version ${current + 1} (${step.what}): ${(e as Error).message}`,
        );
      }
      await sql`UPDATE qv_schema SET version = ${current + 1}`.execute(tx);
      return false;
    });
    if (done) break;
  }
}
