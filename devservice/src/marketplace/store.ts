// The marketplace in the service's database: items with their versions, categories, tags,
// reviews, reports and images. What a caller may see is decided here: other users see an item only while it is
// listed, not hidden by moderation and has a version that passed moderation, and they see only
// such versions; the owner and the moderators see everything.
import { createHash, randomUUID } from "node:crypto";
import { sql, type RawBuilder } from "kysely";
import { changes, row, rows, type Database, type Engine, type Runner } from "../db/database.js";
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
  /** What changed, as its author wrote it; empty when nothing was written. */
  notes: string;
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

const HELD = sql.raw("('scan_failed', 'needs_review')");

/** `(a, b, c)` of bound values; `(NULL)` when there are none, which matches nothing. */
const inList = (values: readonly unknown[]) =>
  values.length === 0 ? sql`(NULL)` : sql`(${sql.join(values.map((v) => sql`${v}`))})`;

/** The name others see of user `u`: the account's name, else the address before its "@". */
const shownName = (engine: Engine, u: string) => {
  const at = engine === "sqlite" ? `instr(${u}.email, '@')` : `strpos(${u}.email, '@')`;
  return sql.raw(
    `COALESCE(NULLIF(trim(${u}.name), ''), NULLIF(substr(${u}.email, 1, ${at} - 1), ''))`,
  );
};

const ORDER: Record<Sort, RawBuilder<unknown>> = {
  downloads: sql.raw("i.downloads DESC, i.seq DESC"),
  rating: sql.raw("i.rating DESC NULLS LAST, i.seq DESC"),
  newest: sql.raw("i.created_at DESC, i.seq DESC"),
  updated: sql.raw("i.updated_at DESC, i.seq DESC"),
};

/** The words of a search text: letters and digits, whatever else separates them. */
export const searchWords = (text: string): string[] => text.match(/[\p{L}\p{N}]+/gu) ?? [];

/** A full-text query of every word as a prefix; each is quoted, so no word is read as syntax. */
const ftsQuery = (words: string[]) => words.map((w) => `"${w.replace(/"/g, '""')}"*`).join(" ");
/** The same on PostgreSQL: the words hold only letters and digits, so none is syntax there. */
const tsQuery = (words: string[]) => words.map((w) => `${w.toLowerCase()}:*`).join(" & ");
const likePattern = (w: string) => `%${w.replace(/[\\%_]/g, (c) => "\\" + c)}%`;

/** What names a stored image's bytes: its address changes when they do. */
export const imageTag = (data: Buffer) =>
  createHash("sha256").update(data).digest("base64url").slice(0, 22);

/** An image as a list names it: its slot's content tag, never its bytes. */
export type ImageRef = { tag: string } | null;

export class MarketplaceStore {
  private readonly engine: Engine;

  constructor(
    private readonly database: Database,
    private readonly db: Runner = database.db,
  ) {
    this.engine = database.engine;
  }

  /** Runs `fn` with this store on one transaction. */
  transaction<T>(fn: (m: MarketplaceStore, tx: Runner) => Promise<T>): Promise<T> {
    return this.database.transaction((tx) => fn(new MarketplaceStore(this.database, tx), tx));
  }

  /** The columns of an item as `viewer` sees it. */
  private itemColumns(): RawBuilder<unknown> {
    return sql`
  i.seq, i.id, i.user_id, i.script_id, i.name, i.card_description, i.description, i.visible, i.internal_hidden,
  i.downloads, i.rating_sum, i.review_count, i.created_at, i.updated_at, ${shownName(this.engine, "u")} AS user_name,
  CAST(EXISTS (SELECT 1 FROM mp_versions h WHERE h.item_seq = i.seq AND h.moderation IN ${HELD}) AS INTEGER) AS held,
  v.seq AS v_seq, v.version AS v_version, v.requires_state_wipe AS v_wipe, v.created_at AS v_created`;
  }

  private itemFrom(viewer: Viewer): RawBuilder<unknown> {
    return sql`
  FROM mp_items i
  JOIN users u ON u.id = i.user_id
  LEFT JOIN mp_versions v ON v.seq = CASE WHEN i.user_id = ${viewer.userId} OR ${viewer.moderator ? 1 : 0} = 1 THEN i.latest_version_seq ELSE i.public_version_seq END`;
  }

  /** Other users see a listed item that moderation left alone and that has a cleared version. */
  private listed(viewer: Viewer): RawBuilder<unknown> {
    return sql`(i.user_id = ${viewer.userId} OR ${viewer.moderator ? 1 : 0} = 1 OR (i.visible = 1 AND i.internal_hidden = 0 AND i.public_version_seq IS NOT NULL))`;
  }

  /** Opening an unlisted item by its address still works; moderation's holds still apply. */
  private reachable(viewer: Viewer): RawBuilder<unknown> {
    return sql`(i.user_id = ${viewer.userId} OR ${viewer.moderator ? 1 : 0} = 1 OR (i.internal_hidden = 0 AND i.public_version_seq IS NOT NULL))`;
  }

  categories(): Promise<Named[]> {
    return rows(this.db, sql<Named>`SELECT id, name FROM mp_categories ORDER BY lower(name), name`);
  }

  tags(search: string): Promise<Named[]> {
    if (search === "")
      return rows(this.db, sql<Named>`SELECT id, name FROM mp_tags ORDER BY lower(name), name`);
    return rows(
      this.db,
      sql<Named>`SELECT id, name FROM mp_tags WHERE lower(name) LIKE lower(${likePattern(search)}) ESCAPE '\\' ORDER BY lower(name), name`,
    );
  }

  /** The ids of those of `names` that are categories (or tags). */
  private async idsOf(table: "mp_categories" | "mp_tags", names: string[]): Promise<number[]> {
    return (
      await rows(
        this.db,
        sql<{
          id: number;
        }>`SELECT id FROM ${sql.table(table)} WHERE lower(name) IN ${inList(names.map((n) => n.toLowerCase()))} ORDER BY id`,
      )
    ).map((r) => r.id);
  }

  /** Of `names`, the ones that are not categories (or tags). */
  async unknownNames(table: "mp_categories" | "mp_tags", names: string[]): Promise<string[]> {
    const known = new Set(
      (
        await rows(
          this.db,
          sql<{
            name: string;
          }>`SELECT name FROM ${sql.table(table)} WHERE lower(name) IN ${inList(names.map((n) => n.toLowerCase()))}`,
        )
      ).map((r) => r.name.toLowerCase()),
    );
    return names.filter((n) => !known.has(n.toLowerCase()));
  }

  /**
   * One page of the items `viewer` may list, with the count of all of them. `fullText` false
   * searches the names with LIKE instead of the index (the benchmark's comparison).
   */
  async list(
    q: ListQuery,
    viewer: Viewer,
    fullText = true,
  ): Promise<{ items: ItemRow[]; total: number }> {
    const where: RawBuilder<unknown>[] = [this.listed(viewer)];
    let words: string[] = [];
    if (q.search.trim() !== "") {
      words = searchWords(q.search);
      if (words.length === 0) return { items: [], total: 0 };
      if (!fullText)
        for (const w of words)
          where.push(sql`lower(i.name) LIKE lower(${likePattern(w)}) ESCAPE '\\'`);
    }
    // The candidates of each filter are intersected once, before any item row is read.
    const sets: RawBuilder<unknown>[] = [];
    const searching = fullText && words.length > 0;
    if (searching)
      sets.push(
        this.engine === "sqlite"
          ? sql`SELECT rowid FROM mp_items_fts WHERE mp_items_fts MATCH ${ftsQuery(words)}`
          : sql`SELECT seq FROM mp_items WHERE name_words @@ to_tsquery('simple', ${tsQuery(words)})`,
      );
    for (const [names, table, link, column] of [
      [q.categories, "mp_categories", "mp_item_categories", "category_id"],
      [q.tags, "mp_tags", "mp_item_tags", "tag_id"],
    ] as const) {
      if (names.length === 0) continue;
      const ids = await this.idsOf(table, names);
      if (ids.length === 0) return { items: [], total: 0 };
      // Our own integer ids, written into the text: a bound list is read again for every row.
      sets.push(
        sql.raw(
          `SELECT item_seq FROM ${link} WHERE ${column} IN (${ids.map((id) => String(Math.trunc(id))).join(", ")})`,
        ),
      );
    }
    if (sets.length > 0) where.push(sql`i.seq IN (${sql.join(sets, sql` INTERSECT `)})`);
    const filter = sql.join(where, sql` AND `);
    if (searching || sets.length > 1) {
      // The index or the intersection bounds the matches: one pass finds and orders them
      // all, which gives the count too, and only the page's rows are read whole.
      const seqs = (
        await rows(
          this.db,
          sql<{
            seq: number;
          }>`SELECT i.seq FROM mp_items i WHERE ${filter} ORDER BY ${ORDER[q.sort]}`,
        )
      ).map((r) => r.seq);
      const page = seqs.slice(q.offset, q.offset + q.limit);
      const items = await rows(
        this.db,
        sql<ItemRow>`SELECT ${this.itemColumns()} ${this.itemFrom(viewer)} WHERE i.seq IN ${inList(page)} ORDER BY ${ORDER[q.sort]}`,
      );
      return { items, total: seqs.length };
    }
    const total = (await row(
      this.db,
      sql<{ n: number }>`SELECT count(*) AS n FROM mp_items i WHERE ${filter}`,
    ))!.n;
    const items = await rows(
      this.db,
      sql<ItemRow>`SELECT ${this.itemColumns()} ${this.itemFrom(viewer)} WHERE ${filter} ORDER BY ${ORDER[q.sort]} LIMIT ${q.limit} OFFSET ${q.offset}`,
    );
    return { items, total };
  }

  /** The item with id `id` as `viewer` may see it (with the latest version's body), or null. */
  async item(id: string, viewer: Viewer): Promise<ItemRow | null> {
    return (
      (await row(
        this.db,
        sql<ItemRow>`SELECT ${this.itemColumns()}, v.body AS v_body ${this.itemFrom(viewer)} WHERE i.id = ${id.toLowerCase()} AND ${this.reachable(viewer)}`,
      )) ?? null
    );
  }

  /** The item's id, owner and script whatever the caller may see: for the owner checks. */
  async itemOwner(id: string): Promise<{
    seq: number;
    user_id: string;
    script_id: string | null;
    internal_hidden: number;
  } | null> {
    return (
      (await row(
        this.db,
        sql<{
          seq: number;
          user_id: string;
          script_id: string | null;
          internal_hidden: number;
        }>`SELECT seq, user_id, script_id, internal_hidden FROM mp_items WHERE id = ${id.toLowerCase()}`,
      )) ?? null
    );
  }

  /** Category and tag names and the image URLs of `items`, by item seq. */
  async extras(
    items: ItemRow[],
  ): Promise<
    Map<number, { categories: string[]; tags: string[]; cover: ImageRef; detail: ImageRef }>
  > {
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
    const seqs = inList(items.map((i) => i.seq));
    for (const r of await rows(
      this.db,
      sql<{
        item_seq: number;
        name: string;
      }>`SELECT ic.item_seq, c.name FROM mp_item_categories ic JOIN mp_categories c ON c.id = ic.category_id WHERE ic.item_seq IN ${seqs} ORDER BY lower(c.name), c.name`,
    ))
      out.get(r.item_seq)!.categories.push(r.name);
    for (const r of await rows(
      this.db,
      sql<{
        item_seq: number;
        name: string;
      }>`SELECT it.item_seq, t.name FROM mp_item_tags it JOIN mp_tags t ON t.id = it.tag_id WHERE it.item_seq IN ${seqs} ORDER BY lower(t.name), t.name`,
    ))
      out.get(r.item_seq)!.tags.push(r.name);
    // The tag comes before the bytes in the row, so they are not read.
    for (const r of await rows(
      this.db,
      sql<{
        item_seq: number;
        slot: ImageSlot;
        tag: string;
      }>`SELECT item_seq, slot, tag FROM mp_images WHERE item_seq IN ${seqs}`,
    ))
      out.get(r.item_seq)![r.slot] = { tag: r.tag };
    return out;
  }

  /** The versions of an item newest first: only cleared ones unless `all`. */
  async versions(itemSeq: number, all: boolean): Promise<VersionOut[]> {
    const found = await rows(
      this.db,
      sql<{
        version: string;
        requires_state_wipe: number;
        created_at: string;
        notes: string;
        moderation: VersionModeration;
      }>`SELECT version, requires_state_wipe, created_at, notes, moderation FROM mp_versions WHERE item_seq = ${itemSeq} ${all ? sql`` : sql`AND moderation = 'clear'`}
         ORDER BY major DESC, minor DESC, patch DESC`,
    );
    return found.map((r) => ({
      version: r.version,
      requires_state_wipe: r.requires_state_wipe === 1,
      created_at: r.created_at,
      notes: r.notes,
      ...(all ? { moderation: r.moderation } : {}),
    }));
  }

  /** A version of an item by its text (the latest the viewer may see when null), or null. */
  async findVersion(
    itemSeq: number,
    version: string | null,
    all: boolean,
  ): Promise<FoundVersion | null> {
    const seen = all ? sql`` : sql`AND moderation = 'clear'`;
    type VersionRow = {
      seq: number;
      version: string;
      body: string;
      requires_state_wipe: number;
      moderation: VersionModeration;
    };
    const found =
      version === null
        ? await row(
            this.db,
            sql<VersionRow>`SELECT seq, version, body, requires_state_wipe, moderation FROM mp_versions WHERE item_seq = ${itemSeq} ${seen} ORDER BY major DESC, minor DESC, patch DESC LIMIT 1`,
          )
        : await row(
            this.db,
            sql<VersionRow>`SELECT seq, version, body, requires_state_wipe, moderation FROM mp_versions WHERE item_seq = ${itemSeq} AND version = ${version} ${seen}`,
          );
    return found ? { ...found, requires_state_wipe: found.requires_state_wipe === 1 } : null;
  }

  /** The highest version of an item, held ones included: a new one must be above it. */
  async highestVersion(itemSeq: number): Promise<(SemVer & { version: string }) | null> {
    return (
      (await row(
        this.db,
        sql<
          SemVer & { version: string }
        >`SELECT version, major, minor, patch FROM mp_versions WHERE item_seq = ${itemSeq} ORDER BY major DESC, minor DESC, patch DESC LIMIT 1`,
      )) ?? null
    );
  }

  async createItem(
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
  ): Promise<{ id: string; seq: number }> {
    const id = randomUUID();
    const made = await row(
      this.db,
      sql<{
        seq: number;
      }>`INSERT INTO mp_items (id, user_id, script_id, name, card_description, description, created_at, updated_at) VALUES (${id}, ${userId}, ${scriptId}, ${fields.name}, ${fields.card_description}, ${fields.description}, ${now}, ${now}) RETURNING seq`,
    );
    const seq = Number(made!.seq);
    await sql`INSERT INTO mp_item_categories (item_seq, category_id) SELECT ${seq}, id FROM mp_categories WHERE lower(name) IN ${inList(fields.categories.map((n) => n.toLowerCase()))}`.execute(
      this.db,
    );
    await sql`INSERT INTO mp_item_tags (item_seq, tag_id) SELECT ${seq}, id FROM mp_tags WHERE lower(name) IN ${inList(fields.tags.map((n) => n.toLowerCase()))}`.execute(
      this.db,
    );
    await this.addVersion(seq, first.version, first.semver, false, first.body, now);
    return { id, seq };
  }

  /** Stores a version after its automatic review; its standing is returned. */
  async addVersion(
    itemSeq: number,
    version: string,
    semver: SemVer,
    requiresStateWipe: boolean,
    body: string,
    now: string,
    notes = "",
  ): Promise<VersionModeration> {
    const { moderation } = scanVersion(body);
    await sql`INSERT INTO mp_versions (item_seq, version, major, minor, patch, body, requires_state_wipe, moderation, created_at, notes) VALUES (${itemSeq}, ${version}, ${semver.major}, ${semver.minor}, ${semver.patch}, ${body}, ${requiresStateWipe ? 1 : 0}, ${moderation}, ${now}, ${notes})`.execute(
      this.db,
    );
    await sql`UPDATE mp_items SET updated_at = ${now} WHERE seq = ${itemSeq}`.execute(this.db);
    await this.refreshVersions(itemSeq);
    return moderation;
  }

  /** Points the item at its highest version and at its highest cleared one. */
  private async refreshVersions(itemSeq: number): Promise<void> {
    await sql`UPDATE mp_items SET
           latest_version_seq = (SELECT seq FROM mp_versions WHERE item_seq = ${itemSeq} ORDER BY major DESC, minor DESC, patch DESC LIMIT 1),
           public_version_seq = (SELECT seq FROM mp_versions WHERE item_seq = ${itemSeq} AND moderation = 'clear' ORDER BY major DESC, minor DESC, patch DESC LIMIT 1)
         WHERE seq = ${itemSeq}`.execute(this.db);
  }

  async moderationOf(itemSeq: number, latest: VersionModeration): Promise<ModerationOut> {
    const hidden =
      (await row(
        this.db,
        sql<{
          internal_hidden: number;
        }>`SELECT internal_hidden FROM mp_items WHERE seq = ${itemSeq}`,
      ))!.internal_hidden === 1;
    return {
      scan_failed: latest === "scan_failed",
      internal_hidden: hidden,
      internal_needs_review: latest === "needs_review",
    };
  }

  async updateItem(
    itemSeq: number,
    fields: { name?: string; card_description?: string; description?: string; visible?: boolean },
    now: string,
  ): Promise<void> {
    const sets: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(fields)) {
      if (v === undefined) continue;
      sets[k] = typeof v === "boolean" ? (v ? 1 : 0) : v;
    }
    if (Object.keys(sets).length === 0) return;
    await this.db
      .updateTable("mp_items")
      .set({ ...sets, updated_at: now })
      .where("seq", "=", itemSeq)
      .execute();
  }

  async setImage(
    itemSeq: number,
    slot: ImageSlot,
    image: { mime: string; data: Buffer; width: number; height: number },
  ): Promise<void> {
    await sql`INSERT INTO mp_images (item_seq, slot, mime, tag, width, height, bytes, data) VALUES (${itemSeq}, ${slot}, ${image.mime}, ${imageTag(image.data)}, ${image.width}, ${image.height}, ${image.data.length}, ${image.data})
         ON CONFLICT (item_seq, slot) DO UPDATE SET mime = excluded.mime, tag = excluded.tag, width = excluded.width,
           height = excluded.height, bytes = excluded.bytes, data = excluded.data`.execute(this.db);
  }

  /** One image's bytes with its type and tag, or null. */
  async image(
    itemSeq: number,
    slot: ImageSlot,
  ): Promise<{ mime: string; tag: string; data: Buffer } | null> {
    return (
      (await row(
        this.db,
        sql<{
          mime: string;
          tag: string;
          data: Buffer;
        }>`SELECT mime, tag, data FROM mp_images WHERE item_seq = ${itemSeq} AND slot = ${slot}`,
      )) ?? null
    );
  }

  /** The bytes of every image on `userId`'s listings, but the one in `except`'s slot. */
  async imageBytesOf(
    userId: string,
    except: { itemSeq: number; slot: ImageSlot },
  ): Promise<number> {
    return Number(
      (await row(
        this.db,
        sql<{
          n: number;
        }>`SELECT coalesce(sum(m.bytes), 0) AS n FROM mp_images m JOIN mp_items i ON i.seq = m.item_seq
           WHERE i.user_id = ${userId} AND NOT (m.item_seq = ${except.itemSeq} AND m.slot = ${except.slot})`,
      ))!.n,
    );
  }

  async deleteImage(itemSeq: number, slot: ImageSlot): Promise<void> {
    await sql`DELETE FROM mp_images WHERE item_seq = ${itemSeq} AND slot = ${slot}`.execute(
      this.db,
    );
  }

  async countDownload(itemSeq: number): Promise<void> {
    await sql`UPDATE mp_items SET downloads = downloads + 1 WHERE seq = ${itemSeq}`.execute(
      this.db,
    );
  }

  /** A user's review of an item; a second one from the same user replaces the first. */
  async review(
    itemSeq: number,
    userId: string,
    rating: number,
    body: string,
    now: string,
  ): Promise<string> {
    const id = randomUUID();
    return (await row(
      this.db,
      sql<{
        id: string;
      }>`INSERT INTO mp_reviews (id, item_seq, user_id, rating, body, created_at) VALUES (${id}, ${itemSeq}, ${userId}, ${rating}, ${body}, ${now})
         ON CONFLICT (item_seq, user_id) DO UPDATE SET rating = excluded.rating, body = excluded.body, created_at = excluded.created_at
         RETURNING id`,
    ))!.id;
  }

  /** The review `userId` wrote of an item, or null. */
  async reviewBy(
    itemSeq: number,
    userId: string,
  ): Promise<{ rating: number; body: string } | null> {
    return (
      (await row(
        this.db,
        sql<{
          rating: number;
          body: string;
        }>`SELECT rating, body FROM mp_reviews WHERE item_seq = ${itemSeq} AND user_id = ${userId}`,
      )) ?? null
    );
  }

  async reviewCount(itemSeq: number): Promise<number> {
    return (await row(
      this.db,
      sql<{ n: number }>`SELECT count(*) AS n FROM mp_reviews WHERE item_seq = ${itemSeq}`,
    ))!.n;
  }

  async reviews(
    itemSeq: number,
    limit: number,
    offset: number,
  ): Promise<
    {
      id: string;
      user: { name: string } | null;
      rating: number;
      body: string;
      created_at: string;
    }[]
  > {
    const found = await rows(
      this.db,
      sql<{
        id: string;
        user_name: string | null;
        rating: number;
        body: string;
        created_at: string;
      }>`SELECT r.id, ${shownName(this.engine, "u")} AS user_name, r.rating, r.body, r.created_at FROM mp_reviews r JOIN users u ON u.id = r.user_id
         WHERE r.item_seq = ${itemSeq} ORDER BY r.created_at DESC, r.seq DESC LIMIT ${limit} OFFSET ${offset}`,
    );
    return found.map((r) => ({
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
  ): Promise<"reported" | "limit"> {
    return this.database.locked(`reports:${userId}`, async (tx) => {
      const replaced = await changes(
        tx,
        sql`UPDATE mp_reports SET body = ${body}, created_at = ${now} WHERE item_seq = ${itemSeq} AND user_id = ${userId}`,
      );
      if (replaced > 0) return "reported";
      const recent = (await row(
        tx,
        sql<{
          n: number;
        }>`SELECT count(*) AS n FROM mp_reports WHERE user_id = ${userId} AND created_at > ${limit.since}`,
      ))!.n;
      if (recent >= limit.perDay) return "limit";
      await sql`INSERT INTO mp_reports (item_seq, user_id, body, created_at) VALUES (${itemSeq}, ${userId}, ${body}, ${now})`.execute(
        tx,
      );
      return "reported";
    });
  }

  async reportCount(): Promise<number> {
    return (await row(this.db, sql<{ n: number }>`SELECT count(*) AS n FROM mp_reports`))!.n;
  }

  /** A page of the reports, newest first. */
  reports(
    limit: number,
    offset: number,
  ): Promise<{ item_id: string; body: string; created_at: string }[]> {
    return rows(
      this.db,
      sql<{
        item_id: string;
        body: string;
        created_at: string;
      }>`SELECT i.id AS item_id, r.body, r.created_at FROM mp_reports r JOIN mp_items i ON i.seq = r.item_seq ORDER BY r.created_at DESC, r.seq DESC LIMIT ${limit} OFFSET ${offset}`,
    );
  }

  /** Versions waiting for a moderator, oldest first. */
  held(): Promise<
    {
      item_id: string;
      name: string;
      version: string;
      moderation: VersionModeration;
      created_at: string;
    }[]
  > {
    return rows(
      this.db,
      sql<{
        item_id: string;
        name: string;
        version: string;
        moderation: VersionModeration;
        created_at: string;
      }>`SELECT i.id AS item_id, i.name, v.version, v.moderation, v.created_at FROM mp_versions v JOIN mp_items i ON i.seq = v.item_seq
         WHERE v.moderation IN ${HELD} ORDER BY v.seq LIMIT 1000`,
    );
  }

  /** A moderator's decision on a version; false when the item has no such version. */
  async decide(itemSeq: number, version: string, decision: "clear" | "rejected"): Promise<boolean> {
    const changed =
      (await changes(
        this.db,
        sql`UPDATE mp_versions SET moderation = ${decision} WHERE item_seq = ${itemSeq} AND version = ${version}`,
      )) > 0;
    if (changed) await this.refreshVersions(itemSeq);
    return changed;
  }

  async setHidden(itemSeq: number, hidden: boolean): Promise<void> {
    await sql`UPDATE mp_items SET internal_hidden = ${hidden ? 1 : 0} WHERE seq = ${itemSeq}`.execute(
      this.db,
    );
  }
}
