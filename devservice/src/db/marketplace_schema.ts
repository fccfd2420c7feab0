// The marketplace's tables and their migrations. Each area of the service keeps its own schema
// version in `schema_versions`, so a database made before the marketplace, or by an older
// build, is brought up to date on open, one step at a time, each in its own transaction.
import type Database from "better-sqlite3";
import { createHash } from "node:crypto";

export const SEED_CATEGORIES = [
  "Productivity",
  "Gaming",
  "Accessibility",
  "Text and typing",
  "Windows and desktop",
  "Mouse",
  "Utilities",
  "Development",
];
export const SEED_TAGS = [
  "hotkeys",
  "clicker",
  "text-expansion",
  "window-management",
  "clipboard",
  "timer",
  "screen",
  "keyboard",
  "mouse",
  "games",
  "launcher",
  "settings-panel",
];

const MIGRATIONS: ((db: Database.Database) => void)[] = [
  // 1: the marketplace and its starting categories and tags.
  (db) => {
    db.exec(`
CREATE TABLE mp_categories (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE);
CREATE TABLE mp_tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE);
CREATE TABLE mp_items (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  script_id TEXT,
  -- What the list filters and sorts by comes before the long texts, so reading it never
  -- walks a description's overflow pages.
  visible INTEGER NOT NULL DEFAULT 1,
  internal_hidden INTEGER NOT NULL DEFAULT 0,
  downloads INTEGER NOT NULL DEFAULT 0,
  rating_sum INTEGER NOT NULL DEFAULT 0,
  review_count INTEGER NOT NULL DEFAULT 0,
  rating REAL,
  latest_version_seq INTEGER,
  public_version_seq INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  name TEXT NOT NULL,
  card_description TEXT NOT NULL,
  description TEXT NOT NULL
);
CREATE INDEX mp_items_by_user ON mp_items (user_id);
CREATE INDEX mp_items_by_downloads ON mp_items (downloads DESC, seq DESC);
CREATE INDEX mp_items_by_rating ON mp_items (rating DESC, seq DESC);
CREATE INDEX mp_items_by_created ON mp_items (created_at DESC, seq DESC);
CREATE INDEX mp_items_by_updated ON mp_items (updated_at DESC, seq DESC);
CREATE TABLE mp_item_categories (
  item_seq INTEGER NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  category_id INTEGER NOT NULL REFERENCES mp_categories(id) ON DELETE CASCADE,
  PRIMARY KEY (item_seq, category_id)
) WITHOUT ROWID;
CREATE INDEX mp_item_categories_by_category ON mp_item_categories (category_id, item_seq);
CREATE TABLE mp_item_tags (
  item_seq INTEGER NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES mp_tags(id) ON DELETE CASCADE,
  PRIMARY KEY (item_seq, tag_id)
) WITHOUT ROWID;
CREATE INDEX mp_item_tags_by_tag ON mp_item_tags (tag_id, item_seq);
CREATE TABLE mp_versions (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  item_seq INTEGER NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  version TEXT NOT NULL,
  major INTEGER NOT NULL,
  minor INTEGER NOT NULL,
  patch INTEGER NOT NULL,
  body TEXT NOT NULL,
  requires_state_wipe INTEGER NOT NULL DEFAULT 0,
  moderation TEXT NOT NULL CHECK (moderation IN ('clear', 'scan_failed', 'needs_review', 'rejected')),
  created_at TEXT NOT NULL,
  UNIQUE (item_seq, version)
);
CREATE INDEX mp_versions_held ON mp_versions (item_seq) WHERE moderation IN ('scan_failed', 'needs_review');
CREATE TABLE mp_reviews (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  item_seq INTEGER NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  rating INTEGER NOT NULL CHECK (rating BETWEEN 1 AND 5),
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (item_seq, user_id)
);
CREATE INDEX mp_reviews_by_item ON mp_reviews (item_seq, created_at DESC, seq DESC);
CREATE INDEX mp_reviews_by_user ON mp_reviews (user_id);
-- The item's rating follows its reviews, also when a reviewer's account goes.
CREATE TRIGGER mp_reviews_added AFTER INSERT ON mp_reviews BEGIN
  UPDATE mp_items SET rating_sum = rating_sum + new.rating, review_count = review_count + 1,
    rating = (rating_sum + new.rating) * 1.0 / (review_count + 1) WHERE seq = new.item_seq;
END;
CREATE TRIGGER mp_reviews_removed AFTER DELETE ON mp_reviews BEGIN
  UPDATE mp_items SET rating_sum = rating_sum - old.rating, review_count = review_count - 1,
    rating = CASE WHEN review_count > 1 THEN (rating_sum - old.rating) * 1.0 / (review_count - 1) END WHERE seq = old.item_seq;
END;
CREATE TRIGGER mp_reviews_changed AFTER UPDATE OF rating ON mp_reviews BEGIN
  UPDATE mp_items SET rating_sum = rating_sum - old.rating + new.rating,
    rating = (rating_sum - old.rating + new.rating) * 1.0 / review_count WHERE seq = new.item_seq;
END;
CREATE TABLE mp_reports (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  item_seq INTEGER NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX mp_reports_by_item ON mp_reports (item_seq);
CREATE INDEX mp_reports_by_user ON mp_reports (user_id);
CREATE TABLE mp_images (
  item_seq INTEGER NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  slot TEXT NOT NULL CHECK (slot IN ('cover', 'detail')),
  mime TEXT NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (item_seq, slot)
);
CREATE VIRTUAL TABLE mp_items_fts USING fts5(name, content = 'mp_items', content_rowid = 'seq', tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2 3 4');
CREATE TRIGGER mp_items_fts_added AFTER INSERT ON mp_items BEGIN
  INSERT INTO mp_items_fts (rowid, name) VALUES (new.seq, new.name);
END;
CREATE TRIGGER mp_items_fts_removed AFTER DELETE ON mp_items BEGIN
  INSERT INTO mp_items_fts (mp_items_fts, rowid, name) VALUES ('delete', old.seq, old.name);
END;
CREATE TRIGGER mp_items_fts_renamed AFTER UPDATE OF name ON mp_items BEGIN
  INSERT INTO mp_items_fts (mp_items_fts, rowid, name) VALUES ('delete', old.seq, old.name);
  INSERT INTO mp_items_fts (rowid, name) VALUES (new.seq, new.name);
END;
`);
    const category = db.prepare("INSERT INTO mp_categories (name) VALUES (?)");
    for (const name of SEED_CATEGORIES) category.run(name);
    const tag = db.prepare("INSERT INTO mp_tags (name) VALUES (?)");
    for (const name of SEED_TAGS) tag.run(name);
  },
  // 2: images carry their size, byte count and a content tag ahead of their bytes, so a list
  // reads what it names an image by without walking the image's own pages.
  (db) => {
    db.function("qv_image_tag", { deterministic: true }, (data: unknown) =>
      createHash("sha256")
        .update(data as Buffer)
        .digest("base64url")
        .slice(0, 22),
    );
    db.exec(`
CREATE TABLE mp_images_new (
  item_seq INTEGER NOT NULL REFERENCES mp_items(seq) ON DELETE CASCADE,
  slot TEXT NOT NULL CHECK (slot IN ('cover', 'detail')),
  mime TEXT NOT NULL,
  tag TEXT NOT NULL,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  bytes INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY (item_seq, slot)
);
INSERT INTO mp_images_new (item_seq, slot, mime, tag, bytes, data)
  SELECT item_seq, slot, mime, qv_image_tag(data), length(data), data FROM mp_images;
DROP TABLE mp_images;
ALTER TABLE mp_images_new RENAME TO mp_images;
`);
  },
];

export const MARKETPLACE_SCHEMA_VERSION = MIGRATIONS.length;

/** Brings the marketplace's tables to the current version; a newer database is refused. */
export function migrateMarketplace(db: Database.Database): void {
  db.exec(
    "CREATE TABLE IF NOT EXISTS schema_versions (area TEXT PRIMARY KEY, version INTEGER NOT NULL)",
  );
  const row = db.prepare("SELECT version FROM schema_versions WHERE area = 'marketplace'").get() as
    { version: number } | undefined;
  const current = row?.version ?? 0;
  if (current > MIGRATIONS.length)
    throw new Error(
      `the marketplace tables are of version ${current}, newer than this service's ${MIGRATIONS.length}`,
    );
  for (let v = current; v < MIGRATIONS.length; v++) {
    db.transaction(() => {
      MIGRATIONS[v]!(db);
      db.prepare(
        "INSERT INTO schema_versions (area, version) VALUES ('marketplace', ?) ON CONFLICT (area) DO UPDATE SET version = excluded.version",
      ).run(v + 1);
    })();
  }
}
