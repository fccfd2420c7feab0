// The marketplace in SQLite: items with their versions, categories, tags, reviews, reports and
// images. What a caller may see is decided here: other users see an item only while it is
// listed, not hidden by moderation and has a version that passed moderation, and they see only
// such versions; the owner and the moderators see everything.
import type Database from "better-sqlite3";
import { createHash, randomUUID } from "node:crypto";
import { migrateMarketplace } from "../db/marketplace_schema.js";
import { scanVersion, type VersionModeration } from "./moderation.js";
import type { SemVer } from "./semver.js";

export const SORTS = ["downloads", "rating", "newest", "updated"] as const;
export type Sort = (typeof SORTS)[number];

export interface ListQuery {
  search: string;
  categories: string[];
  tags: string[];
  sort: Sort;
  limit: number;
  offset: number;
}

/** Who asks: the owner of an item and a moderator see what others do not. */
export interface Viewer {
  userId: string;
  moderator: boolean;
}

export interface Named {
  id: number;
  name: string;
}

export interface VersionOut {
  version: string;
  requires_state_wipe: boolean;
  created_at: string;
  /** Only for the owner and moderators: how the automatic review stands. */
  moderation?: VersionModeration;
}

/** The moderation outcome the publishing dialogs report. */
export interface ModerationOut {
  scan_failed: boolean;
  internal_hidden: boolean;
  internal_needs_review: boolean;
}

export type ImageSlot = "cover" | "detail";

export interface ItemRow {
  seq: number;
  id: string;
  user_id: string;
  script_id: string | null;
  name: string;
  card_description: string;
  description: string;
  visible: number;
  internal_hidden: number;
  downloads: number;
  rating_sum: number;
  review_count: number;
  created_at: string;
  updated_at: string;
  user_name: string | null;
  held: number;
  v_seq: number | null;
  v_version: string | null;
  v_wipe: number | null;
  v_created: string | null;
  v_body?: string | null;
}

export interface FoundVersion {
  seq: number;
  version: string;
  body: string;
  requires_state_wipe: boolean;
  moderation: VersionModeration;
}

const HELD = "('scan_failed', 'needs_review')";

/** The columns of an item as `viewer` sees it; `?` is the viewer's user id, then whether a moderator. */
const ITEM_COLUMNS = `
  i.seq, i.id, i.user_id, i.script_id, i.name, i.card_description, i.description, i.visible, i.internal_hidden,
  i.downloads, i.rating_sum, i.review_count, i.created_at, i.updated_at, u.name AS user_name,
  EXISTS (SELECT 1 FROM mp_versions h WHERE h.item_seq = i.seq AND h.moderation IN ${HELD}) AS held,
  v.seq AS v_seq, v.version AS v_version, v.requires_state_wipe AS v_wipe, v.created_at AS v_created`;
const ITEM_FROM = `
  FROM mp_items i
  JOIN users u ON u.id = i.user_id
  LEFT JOIN mp_versions v ON v.seq = CASE WHEN i.user_id = @viewer OR @moderator THEN i.latest_version_seq ELSE i.public_version_seq END`;
/** Other users see a listed item that moderation left alone and that has a cleared version. */
const LISTED = `(i.user_id = @viewer OR @moderator OR (i.visible = 1 AND i.internal_hidden = 0 AND i.public_version_seq IS NOT NULL))`;
/** Opening an unlisted item by its address still works; moderation's holds still apply. */
const REACHABLE = `(i.user_id = @viewer OR @moderator OR (i.internal_hidden = 0 AND i.public_version_seq IS NOT NULL))`;

const ORDER: Record<Sort, string> = {
  downloads: "i.downloads DESC, i.seq DESC",
  rating: "i.rating DESC, i.seq DESC",
  newest: "i.created_at DESC, i.seq DESC",
  updated: "i.updated_at DESC, i.seq DESC",
};

/** The words of a search text: letters and digits, whatever else separates them. */
export const searchWords = (text: string): string[] => text.match(/[\p{L}\p{N}]+/gu) ?? [];

/** A full-text query of every word as a prefix; each is quoted, so no word is read as syntax. */
const ftsQuery = (words: string[]) => words.map((w) => `"${w.replace(/"/g, '""')}"*`).join(" ");
const likePattern = (w: string) => `%${w.replace(/[\\%_]/g, (c) => "\\" + c)}%`;

/** What names a stored image's bytes: its address changes when they do. */
export const imageTag = (data: Buffer) =>
  createHash("sha256").update(data).digest("base64url").slice(0, 22);

/** An image as a list names it: its slot's content tag, never its bytes. */
export type ImageRef = { tag: string } | null;

export class MarketplaceStore {
  constructor(private readonly db: Database.Database) {
    migrateMarketplace(db);
  }

  /** The list's statements differ only by which filters are given: each is prepared once. */
  private readonly statements = new Map<string, Database.Statement>();
  private statement(sql: string): Database.Statement {
    let st = this.statements.get(sql);
    // Lists name their filters' ids in the text: keep the cache from growing without end.
    if (st === undefined && this.statements.size >= 500) this.statements.clear();
    if (st === undefined) this.statements.set(sql, (st = this.db.prepare(sql)));
    return st;
  }

  transaction<T>(fn: () => T): T {
    return this.db.transaction(fn)();
  }

  categories(): Named[] {
    return this.statement("SELECT id, name FROM mp_categories ORDER BY name").all() as Named[];
  }

  tags(search: string): Named[] {
    if (search === "")
      return this.statement("SELECT id, name FROM mp_tags ORDER BY name").all() as Named[];
    return this.statement(
      "SELECT id, name FROM mp_tags WHERE name LIKE ? ESCAPE '\\' ORDER BY name",
    ).all(likePattern(search)) as Named[];
  }

  /** The ids of those of `names` that are categories (or tags). */
  private idsOf(table: "mp_categories" | "mp_tags", names: string[]): number[] {
    return this.statement(
      `SELECT id FROM ${table} WHERE name IN (SELECT value FROM json_each(?)) ORDER BY id`,
    )
      .pluck()
      .all(JSON.stringify(names)) as number[];
  }

  /** Of `names`, the ones that are not categories (or tags). */
  unknownNames(table: "mp_categories" | "mp_tags", names: string[]): string[] {
    const known = new Set(
      (
        this.statement(
          `SELECT name FROM ${table} WHERE name IN (SELECT value FROM json_each(?))`,
        ).all(JSON.stringify(names)) as { name: string }[]
      ).map((r) => r.name.toLowerCase()),
    );
    return names.filter((n) => !known.has(n.toLowerCase()));
  }

  /**
   * One page of the items `viewer` may list, with the count of all of them. `fullText` false
   * searches the names with LIKE instead of the index (the benchmark's comparison).
   */
  list(q: ListQuery, viewer: Viewer, fullText = true): { items: ItemRow[]; total: number } {
    const where = [LISTED];
    const params: Record<string, unknown> = {
      viewer: viewer.userId,
      moderator: viewer.moderator ? 1 : 0,
      limit: q.limit,
      offset: q.offset,
    };
    if (q.search.trim() !== "") {
      const words = searchWords(q.search);
      if (words.length === 0) return { items: [], total: 0 };
      if (fullText) params.fts = ftsQuery(words);
      else {
        words.forEach((w, n) => {
          where.push(`i.name LIKE @w${n} ESCAPE '\\'`);
          params[`w${n}`] = likePattern(w);
        });
      }
    }
    // The candidates of each filter are intersected once, before any item row is read.
    const sets: string[] = [];
    if (params.fts !== undefined)
      sets.push("SELECT rowid FROM mp_items_fts WHERE mp_items_fts MATCH @fts");
    for (const [names, table, link, column] of [
      [q.categories, "mp_categories", "mp_item_categories", "category_id"],
      [q.tags, "mp_tags", "mp_item_tags", "tag_id"],
    ] as const) {
      if (names.length === 0) continue;
      const ids = this.idsOf(table, names);
      if (ids.length === 0) return { items: [], total: 0 };
      // Our own integer ids, written into the text: a bound list is read again for every row.
      sets.push(
        `SELECT item_seq FROM ${link} WHERE ${column} IN (${ids.map((id) => String(Math.trunc(id))).join(", ")})`,
      );
    }
    if (sets.length > 0) where.push(`i.seq IN (${sets.join(" INTERSECT ")})`);
    const filter = where.join(" AND ");
    if (params.fts !== undefined || sets.length > 1) {
      // The index or the intersection bounds the matches: one pass finds and orders them
      // all, which gives the count too, and only the page's rows are read whole.
      const seqs = this.statement(
        `SELECT i.seq FROM mp_items i WHERE ${filter} ORDER BY ${ORDER[q.sort]}`,
      )
        .pluck()
        .all(params) as number[];
      const page = seqs.slice(q.offset, q.offset + q.limit);
      const items = this.statement(
        `SELECT ${ITEM_COLUMNS} ${ITEM_FROM} WHERE i.seq IN (SELECT value FROM json_each(@seqs)) ORDER BY ${ORDER[q.sort]}`,
      ).all({
        viewer: params.viewer,
        moderator: params.moderator,
        seqs: JSON.stringify(page),
      }) as ItemRow[];
      return { items, total: seqs.length };
    }
    const total = (
      this.statement(`SELECT count(*) AS n FROM mp_items i WHERE ${filter}`).get(params) as {
        n: number;
      }
    ).n;
    const items = this.statement(
      `SELECT ${ITEM_COLUMNS} ${ITEM_FROM} WHERE ${filter} ORDER BY ${ORDER[q.sort]} LIMIT @limit OFFSET @offset`,
    ).all(params) as ItemRow[];
    return { items, total };
  }

  /** The item with id `id` as `viewer` may see it (with the latest version's body), or null. */
  item(id: string, viewer: Viewer): ItemRow | null {
    const row = this.statement(
      `SELECT ${ITEM_COLUMNS}, v.body AS v_body ${ITEM_FROM} WHERE i.id = @id AND ${REACHABLE}`,
    ).get({ id: id.toLowerCase(), viewer: viewer.userId, moderator: viewer.moderator ? 1 : 0 }) as
      ItemRow | undefined;
    return row ?? null;
  }

  /** The item's id, owner and script whatever the caller may see: for the owner checks. */
  itemOwner(
    id: string,
  ): { seq: number; user_id: string; script_id: string | null; internal_hidden: number } | null {
    return (
      (this.statement(
        "SELECT seq, user_id, script_id, internal_hidden FROM mp_items WHERE id = ?",
      ).get(id.toLowerCase()) as never) ?? null
    );
  }

  /** Category and tag names and the image URLs of `items`, by item seq. */
  extras(
    items: ItemRow[],
  ): Map<number, { categories: string[]; tags: string[]; cover: ImageRef; detail: ImageRef }> {
    const out = new Map(
      items.map((i) => [
        i.seq,
        {
          categories: [] as string[],
          tags: [] as string[],
          cover: null as ImageRef,
          detail: null as ImageRef,
        },
      ]),
    );
    if (items.length === 0) return out;
    const seqs = JSON.stringify(items.map((i) => i.seq));
    const names = (sql: string) =>
      this.statement(sql).all(seqs) as { item_seq: number; name: string }[];
    for (const r of names(
      "SELECT ic.item_seq, c.name FROM mp_item_categories ic JOIN mp_categories c ON c.id = ic.category_id WHERE ic.item_seq IN (SELECT value FROM json_each(?)) ORDER BY c.name",
    ))
      out.get(r.item_seq)!.categories.push(r.name);
    for (const r of names(
      "SELECT it.item_seq, t.name FROM mp_item_tags it JOIN mp_tags t ON t.id = it.tag_id WHERE it.item_seq IN (SELECT value FROM json_each(?)) ORDER BY t.name",
    ))
      out.get(r.item_seq)!.tags.push(r.name);
    // The tag comes before the bytes in the row, so they are not read.
    const images = this.statement(
      "SELECT item_seq, slot, tag FROM mp_images WHERE item_seq IN (SELECT value FROM json_each(?))",
    ).all(seqs) as { item_seq: number; slot: ImageSlot; tag: string }[];
    for (const r of images) out.get(r.item_seq)![r.slot] = { tag: r.tag };
    return out;
  }

  /** The versions of an item newest first: only cleared ones unless `all`. */
  versions(itemSeq: number, all: boolean): VersionOut[] {
    const rows = this.statement(
      `SELECT version, requires_state_wipe, created_at, moderation FROM mp_versions WHERE item_seq = ? ${all ? "" : "AND moderation = 'clear'"}
         ORDER BY major DESC, minor DESC, patch DESC`,
    ).all(itemSeq) as {
      version: string;
      requires_state_wipe: number;
      created_at: string;
      moderation: VersionModeration;
    }[];
    return rows.map((r) => ({
      version: r.version,
      requires_state_wipe: r.requires_state_wipe === 1,
      created_at: r.created_at,
      ...(all ? { moderation: r.moderation } : {}),
    }));
  }

  /** A version of an item by its text (the latest the viewer may see when null), or null. */
  findVersion(itemSeq: number, version: string | null, all: boolean): FoundVersion | null {
    const seen = all ? "" : "AND moderation = 'clear'";
    const row = (
      version === null
        ? this.statement(
            `SELECT seq, version, body, requires_state_wipe, moderation FROM mp_versions WHERE item_seq = ? ${seen} ORDER BY major DESC, minor DESC, patch DESC LIMIT 1`,
          ).get(itemSeq)
        : this.statement(
            `SELECT seq, version, body, requires_state_wipe, moderation FROM mp_versions WHERE item_seq = ? AND version = ? ${seen}`,
          ).get(itemSeq, version)
    ) as
      | {
          seq: number;
          version: string;
          body: string;
          requires_state_wipe: number;
          moderation: VersionModeration;
        }
      | undefined;
    return row ? { ...row, requires_state_wipe: row.requires_state_wipe === 1 } : null;
  }

  /** The highest version of an item, held ones included: a new one must be above it. */
  highestVersion(itemSeq: number): (SemVer & { version: string }) | null {
    return (
      (this.statement(
        "SELECT version, major, minor, patch FROM mp_versions WHERE item_seq = ? ORDER BY major DESC, minor DESC, patch DESC LIMIT 1",
      ).get(itemSeq) as never) ?? null
    );
  }

  createItem(
    userId: string,
    scriptId: string,
    fields: {
      name: string;
      card_description: string;
      description: string;
      categories: string[];
      tags: string[];
    },
    first: { version: string; semver: SemVer; body: string },
    now: string,
  ): { id: string; seq: number } {
    const id = randomUUID();
    const { lastInsertRowid } = this.statement(
      "INSERT INTO mp_items (id, user_id, script_id, name, card_description, description, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    ).run(id, userId, scriptId, fields.name, fields.card_description, fields.description, now, now);
    const seq = Number(lastInsertRowid);
    this.statement(
      "INSERT INTO mp_item_categories (item_seq, category_id) SELECT ?, id FROM mp_categories WHERE name IN (SELECT value FROM json_each(?))",
    ).run(seq, JSON.stringify(fields.categories));
    this.statement(
      "INSERT INTO mp_item_tags (item_seq, tag_id) SELECT ?, id FROM mp_tags WHERE name IN (SELECT value FROM json_each(?))",
    ).run(seq, JSON.stringify(fields.tags));
    this.addVersion(seq, first.version, first.semver, false, first.body, now);
    return { id, seq };
  }

  /** Stores a version after its automatic review; its standing is returned. */
  addVersion(
    itemSeq: number,
    version: string,
    semver: SemVer,
    requiresStateWipe: boolean,
    body: string,
    now: string,
  ): VersionModeration {
    const { moderation } = scanVersion(body);
    this.statement(
      "INSERT INTO mp_versions (item_seq, version, major, minor, patch, body, requires_state_wipe, moderation, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
    ).run(
      itemSeq,
      version,
      semver.major,
      semver.minor,
      semver.patch,
      body,
      requiresStateWipe ? 1 : 0,
      moderation,
      now,
    );
    this.statement("UPDATE mp_items SET updated_at = ? WHERE seq = ?").run(now, itemSeq);
    this.refreshVersions(itemSeq);
    return moderation;
  }

  /** Points the item at its highest version and at its highest cleared one. */
  private refreshVersions(itemSeq: number): void {
    this.statement(
      `UPDATE mp_items SET
           latest_version_seq = (SELECT seq FROM mp_versions WHERE item_seq = @s ORDER BY major DESC, minor DESC, patch DESC LIMIT 1),
           public_version_seq = (SELECT seq FROM mp_versions WHERE item_seq = @s AND moderation = 'clear' ORDER BY major DESC, minor DESC, patch DESC LIMIT 1)
         WHERE seq = @s`,
    ).run({ s: itemSeq });
  }

  moderationOf(itemSeq: number, latest: VersionModeration): ModerationOut {
    const hidden =
      (
        this.statement("SELECT internal_hidden FROM mp_items WHERE seq = ?").get(itemSeq) as {
          internal_hidden: number;
        }
      ).internal_hidden === 1;
    return {
      scan_failed: latest === "scan_failed",
      internal_hidden: hidden,
      internal_needs_review: latest === "needs_review",
    };
  }

  updateItem(
    itemSeq: number,
    fields: { name?: string; card_description?: string; description?: string; visible?: boolean },
    now: string,
  ): void {
    const sets: string[] = [];
    const params: Record<string, unknown> = { seq: itemSeq, now };
    for (const [k, v] of Object.entries(fields)) {
      if (v === undefined) continue;
      sets.push(`${k} = @${k}`);
      params[k] = typeof v === "boolean" ? (v ? 1 : 0) : v;
    }
    if (sets.length === 0) return;
    this.statement(
      `UPDATE mp_items SET ${sets.join(", ")}, updated_at = @now WHERE seq = @seq`,
    ).run(params);
  }

  setImage(
    itemSeq: number,
    slot: ImageSlot,
    image: { mime: string; data: Buffer; width: number; height: number },
  ): void {
    this.statement(
      `INSERT INTO mp_images (item_seq, slot, mime, tag, width, height, bytes, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?)
         ON CONFLICT (item_seq, slot) DO UPDATE SET mime = excluded.mime, tag = excluded.tag, width = excluded.width,
           height = excluded.height, bytes = excluded.bytes, data = excluded.data`,
    ).run(
      itemSeq,
      slot,
      image.mime,
      imageTag(image.data),
      image.width,
      image.height,
      image.data.length,
      image.data,
    );
  }

  /** One image's bytes with its type and tag, or null. */
  image(itemSeq: number, slot: ImageSlot): { mime: string; tag: string; data: Buffer } | null {
    return (
      (this.statement("SELECT mime, tag, data FROM mp_images WHERE item_seq = ? AND slot = ?").get(
        itemSeq,
        slot,
      ) as never) ?? null
    );
  }

  /** The bytes of every image on `userId`'s listings, but the one in `except`'s slot. */
  imageBytesOf(userId: string, except: { itemSeq: number; slot: ImageSlot }): number {
    return (
      this.statement(
        `SELECT coalesce(sum(m.bytes), 0) AS n FROM mp_images m JOIN mp_items i ON i.seq = m.item_seq
           WHERE i.user_id = ? AND NOT (m.item_seq = ? AND m.slot = ?)`,
      ).get(userId, except.itemSeq, except.slot) as { n: number }
    ).n;
  }

  deleteImage(itemSeq: number, slot: ImageSlot): void {
    this.statement("DELETE FROM mp_images WHERE item_seq = ? AND slot = ?").run(itemSeq, slot);
  }

  countDownload(itemSeq: number): void {
    this.statement("UPDATE mp_items SET downloads = downloads + 1 WHERE seq = ?").run(itemSeq);
  }

  /** A user's review of an item; a second one from the same user replaces the first. */
  review(itemSeq: number, userId: string, rating: number, body: string, now: string): string {
    const id = randomUUID();
    const row = this.statement(
      `INSERT INTO mp_reviews (id, item_seq, user_id, rating, body, created_at) VALUES (?, ?, ?, ?, ?, ?)
         ON CONFLICT (item_seq, user_id) DO UPDATE SET rating = excluded.rating, body = excluded.body, created_at = excluded.created_at
         RETURNING id`,
    ).get(id, itemSeq, userId, rating, body, now) as { id: string };
    return row.id;
  }

  reviewCount(itemSeq: number): number {
    return (
      this.statement("SELECT count(*) AS n FROM mp_reviews WHERE item_seq = ?").get(itemSeq) as {
        n: number;
      }
    ).n;
  }

  reviews(
    itemSeq: number,
    limit: number,
    offset: number,
  ): {
    id: string;
    user: { name: string } | null;
    rating: number;
    body: string;
    created_at: string;
  }[] {
    const rows = this.statement(
      `SELECT r.id, u.name AS user_name, r.rating, r.body, r.created_at FROM mp_reviews r JOIN users u ON u.id = r.user_id
         WHERE r.item_seq = ? ORDER BY r.created_at DESC, r.seq DESC LIMIT ? OFFSET ?`,
    ).all(itemSeq, limit, offset) as {
      id: string;
      user_name: string | null;
      rating: number;
      body: string;
      created_at: string;
    }[];
    return rows.map((r) => ({
      id: r.id,
      user: r.user_name ? { name: r.user_name } : null,
      rating: r.rating,
      body: r.body,
      created_at: r.created_at,
    }));
  }

  /**
   * A user's report of an item: a second one on the same item replaces the first, so one
   * account weighs one report a listing. "limit" when the user sent `perDay` reports since `since`.
   */
  report(
    itemSeq: number,
    userId: string,
    body: string,
    now: string,
    limit: { perDay: number; since: string },
  ): "reported" | "limit" {
    return this.transaction(() => {
      const replaced = this.statement(
        "UPDATE mp_reports SET body = ?, created_at = ? WHERE item_seq = ? AND user_id = ?",
      ).run(body, now, itemSeq, userId).changes;
      if (replaced > 0) return "reported";
      const recent = (
        this.statement(
          "SELECT count(*) AS n FROM mp_reports WHERE user_id = ? AND created_at > ?",
        ).get(userId, limit.since) as { n: number }
      ).n;
      if (recent >= limit.perDay) return "limit";
      this.statement(
        "INSERT INTO mp_reports (item_seq, user_id, body, created_at) VALUES (?, ?, ?, ?)",
      ).run(itemSeq, userId, body, now);
      return "reported";
    });
  }

  reportCount(): number {
    return (this.statement("SELECT count(*) AS n FROM mp_reports").get() as { n: number }).n;
  }

  /** A page of the reports, newest first. */
  reports(limit: number, offset: number): { item_id: string; body: string; created_at: string }[] {
    return this.statement(
      "SELECT i.id AS item_id, r.body, r.created_at FROM mp_reports r JOIN mp_items i ON i.seq = r.item_seq ORDER BY r.created_at DESC, r.seq DESC LIMIT ? OFFSET ?",
    ).all(limit, offset) as never;
  }

  /** Versions waiting for a moderator, oldest first. */
  held(): {
    item_id: string;
    name: string;
    version: string;
    moderation: VersionModeration;
    created_at: string;
  }[] {
    return this.statement(
      `SELECT i.id AS item_id, i.name, v.version, v.moderation, v.created_at FROM mp_versions v JOIN mp_items i ON i.seq = v.item_seq
         WHERE v.moderation IN ${HELD} ORDER BY v.seq LIMIT 1000`,
    ).all() as never;
  }

  /** A moderator's decision on a version; false when the item has no such version. */
  decide(itemSeq: number, version: string, decision: "clear" | "rejected"): boolean {
    const changed =
      this.statement(
        "UPDATE mp_versions SET moderation = ? WHERE item_seq = ? AND version = ?",
      ).run(decision, itemSeq, version).changes > 0;
    if (changed) this.refreshVersions(itemSeq);
    return changed;
  }

  setHidden(itemSeq: number, hidden: boolean): void {
    this.statement("UPDATE mp_items SET internal_hidden = ? WHERE seq = ?").run(
      hidden ? 1 : 0,
      itemSeq,
    );
  }
}
