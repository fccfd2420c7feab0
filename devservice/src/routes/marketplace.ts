// The marketplace routes: browsing (categories, tags, the searched, filtered, sorted and paged
// item list, an item, its versions and reviews), importing a version as a new script, reviews
// and reports, publishing a script and pushing its new versions, the listing's texts and
// images, updating an imported script, and the moderators' queue.
import type { IncomingMessage, ServerResponse } from "node:http";
import {
  HttpError,
  pagingHeaders,
  positiveInt,
  readJsonBody,
  sendJson,
  type JsonBounds,
} from "../http.js";
import { drainBody, MAX_IMAGE_BYTES, readImageUpload } from "../marketplace/images.js";
import { compareVersions, parseVersion } from "../marketplace/semver.js";
import {
  MarketplaceStore,
  SORTS,
  type ImageRef,
  type ImageSlot,
  type ItemRow,
  type ModerationOut,
  type Sort,
  type Viewer,
} from "../marketplace/store.js";
import type { VersionModeration } from "../marketplace/moderation.js";
import { KINDS, readFields, type Json } from "../records.js";
import type { Runner } from "../db/database.js";
import type { StoredRecord, Store, User } from "../store.js";

type Handler = (ctx: {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  params: string[];
}) => Promise<void> | void;

/** What the marketplace routes need of the service. */
export interface MarketplaceMount {
  route(method: string, path: string, handler: Handler): void;
  signedIn(req: IncomingMessage): Promise<User>;
  store: Store;
  now(): number;
  /** Email addresses of the accounts that may clear or hide what moderation holds back. */
  moderators: string[];
}

export const DEFAULT_PAGE_ITEMS = 20;
export const MAX_PAGE_ITEMS = 100;
export const DEFAULT_REVIEW_ITEMS = 10;
export const MAX_TITLE = 200;
export const MAX_CARD_DESCRIPTION = 400;
export const MAX_DESCRIPTION = 100_000;
export const MAX_CATEGORIES = 3;
export const MAX_TAGS = 5;
const MAX_REVIEW = 5_000;
const MAX_REPORT = 5_000;
/** Reports one account may send in a day (one a listing; a second replaces the first). */
export const REPORTS_PER_DAY = 20;
const DEFAULT_MODERATION_ITEMS = 50;
const DAY_MS = 24 * 60 * 60 * 1000;
const MAX_NOTES = 5_000;
const MAX_SEARCH = 200;
const MAX_FILTER_NAMES = 50;
/** The bytes of all the images on one user's listings. */
export const MAX_USER_IMAGE_BYTES = 10 * MAX_IMAGE_BYTES;
const SLOTS: readonly ImageSlot[] = ["cover", "detail"];
const FIRST_VERSION = "1.0.0";

const LISTING_BODY: JsonBounds = { limit: 1024 * 1024, maxDepth: 4 };
const SMALL_BODY: JsonBounds = { limit: 64 * 1024, maxDepth: 4 };

const scripts = KINDS.find((k) => k.path === "scripts")!;
const refuse = (detail: string): never => {
  throw new HttpError(422, detail);
};

/** A required text that is not blank, at most `max` characters. */
function filledText(body: Record<string, unknown>, field: string, max: number): string {
  const v = body[field];
  if (typeof v !== "string" || v.trim() === "")
    return refuse(`${field} must be a text that is not blank`);
  if (v.length > max) return refuse(`${field} is longer than ${max} characters`);
  return v;
}

/** A list of at most `max` distinct names. */
function nameList(body: Record<string, unknown>, field: string, max: number): string[] {
  const v = body[field] ?? [];
  if (!Array.isArray(v) || !v.every((n) => typeof n === "string" && n.length <= 100))
    return refuse(`${field} must be a list of names`);
  const names = [
    ...new Map(v.map((n: string) => [n.trim().toLowerCase(), n.trim()])).values(),
  ].filter(Boolean);
  if (names.length > max) return refuse(`At most ${max} ${field}`);
  return names;
}

/** Names joined by commas in the query, empty ones dropped. */
function queryNames(url: URL, key: string): string[] {
  const names = (url.searchParams.get(key) ?? "")
    .split(",")
    .map((n) => n.trim())
    .filter(Boolean);
  if (names.length > MAX_FILTER_NAMES) refuse(`At most ${MAX_FILTER_NAMES} ${key}`);
  return names;
}

function versionText(v: unknown): {
  version: string;
  semver: NonNullable<ReturnType<typeof parseVersion>>;
} {
  const semver = typeof v === "string" ? parseVersion(v) : null;
  if (semver === null || typeof v !== "string")
    return refuse("version must be three whole numbers joined by dots, such as 1.1.0");
  return { version: v, semver };
}

const moderationOut = (
  m: MarketplaceStore,
  itemSeq: number,
  v: VersionModeration,
): Promise<ModerationOut> => m.moderationOf(itemSeq, v);

export function mountMarketplace(mount: MarketplaceMount): MarketplaceStore {
  const market = new MarketplaceStore(mount.store.database);
  const moderators = new Set(mount.moderators.map((e) => e.trim().toLowerCase()));
  const stamp = () => new Date(mount.now()).toISOString();
  const viewerOf = async (req: IncomingMessage): Promise<{ user: User; viewer: Viewer }> => {
    const user = await mount.signedIn(req);
    return {
      user,
      viewer: { userId: user.id, moderator: moderators.has(user.email.toLowerCase()) },
    };
  };
  const notFound = (id: string) =>
    new HttpError(404, `No marketplace item with id ${JSON.stringify(id)}`);

  // An image is named by its own address, which changes with its bytes: lists carry no
  // image bytes, and a viewer keeps what it fetched for as long as the address stands.
  const imageUrl = (req: IncomingMessage, itemId: string, slot: ImageSlot, ref: ImageRef) =>
    ref === null
      ? null
      : `http://${req.headers.host}/marketplace/images/${itemId}/${slot}?v=${ref.tag}`;
  // One item as its page shows it: with the viewer's own review, so the page offers to edit it.
  const itemJson = async (
    req: IncomingMessage,
    row: ItemRow,
    viewer: Viewer,
    withBody: boolean,
  ) => {
    const extra = (await market.extras([row])).get(row.seq)!;
    return {
      ...itemShape(req, row, viewer, extra, withBody),
      my_review: await market.reviewBy(row.seq, viewer.userId),
    };
  };
  const itemShape = (
    req: IncomingMessage,
    row: ItemRow,
    viewer: Viewer,
    extra: { categories: string[]; tags: string[]; cover: ImageRef; detail: ImageRef },
    withBody: boolean,
  ) => {
    const own = row.user_id === viewer.userId || viewer.moderator;
    return {
      id: row.id,
      name: row.name,
      card_description: row.card_description,
      description: row.description,
      user: row.user_name ? { name: row.user_name, profile_picture_url: null } : null,
      user_id: row.user_id,
      downloads: row.downloads,
      average_rating: row.review_count > 0 ? (row.rating_sum / row.review_count).toFixed(2) : null,
      total_reviews: row.review_count,
      created_at: row.created_at,
      updated_at: row.updated_at,
      categories: extra.categories,
      tags: extra.tags,
      cover_image_url: imageUrl(req, row.id, "cover", extra.cover),
      detail_image_url: imageUrl(req, row.id, "detail", extra.detail),
      latest_version:
        row.v_version === null
          ? null
          : {
              version: row.v_version,
              requires_state_wipe: row.v_wipe === 1,
              created_at: row.v_created,
              ...(withBody ? { body: row.v_body ?? "" } : {}),
            },
      source_type: "Script",
      visible: row.visible === 1,
      internal_hidden: row.internal_hidden === 1,
      // Whether some version waits for a moderator: only its owner learns it.
      internal_needs_review: own && row.held === 1,
    };
  };

  /** The item for a change by its owner: 404 when the caller cannot see it, 403 when it is another's. */
  const ownedItem = async (req: IncomingMessage, id: string) => {
    const { user, viewer } = await viewerOf(req);
    const row = await market.item(id, viewer);
    if (row === null) throw notFound(id);
    if (row.user_id !== user.id)
      throw new HttpError(403, "Only the owner of this listing may change it");
    return { user, viewer, row };
  };

  const reachable = async (req: IncomingMessage, id: string) => {
    const { user, viewer } = await viewerOf(req);
    const row = await market.item(id, viewer);
    if (row === null) throw notFound(id);
    return { user, viewer, row, all: row.user_id === user.id || viewer.moderator };
  };

  mount.route("GET", "/marketplace/categories", async ({ req, res }) => {
    await mount.signedIn(req);
    sendJson(res, 200, await market.categories());
  });

  mount.route("GET", "/marketplace/tags", async ({ req, res, url }) => {
    await mount.signedIn(req);
    const search = (url.searchParams.get("search") ?? "").trim();
    if (search.length > MAX_SEARCH) refuse(`search is longer than ${MAX_SEARCH} characters`);
    sendJson(res, 200, await market.tags(search));
  });

  mount.route("GET", "/marketplace/items", async ({ req, res, url }) => {
    const { viewer } = await viewerOf(req);
    const items = positiveInt(url, "items", DEFAULT_PAGE_ITEMS, MAX_PAGE_ITEMS);
    const page = positiveInt(url, "page", 1, 1_000_000);
    const search = url.searchParams.get("name") ?? "";
    if (search.length > MAX_SEARCH) refuse(`name is longer than ${MAX_SEARCH} characters`);
    const sort = (url.searchParams.get("sort") || "downloads") as Sort;
    if (!SORTS.includes(sort)) refuse(`sort must be one of ${SORTS.join(", ")}`);
    const found = await market.list(
      {
        search,
        categories: queryNames(url, "categories"),
        tags: queryNames(url, "tags"),
        sort,
        limit: items,
        offset: (page - 1) * items,
      },
      viewer,
    );
    const extras = await market.extras(found.items);
    sendJson(
      res,
      200,
      found.items.map((row) => itemShape(req, row, viewer, extras.get(row.seq)!, false)),
      pagingHeaders(page, items, found.total),
    );
  });

  mount.route("GET", "/marketplace/items/:id", async ({ req, res, params }) => {
    const { viewer, row } = await reachable(req, params[0]!);
    sendJson(res, 200, await itemJson(req, row, viewer, true));
  });

  mount.route("PATCH", "/marketplace/items/:id", async ({ req, res, params }) => {
    const { viewer, row } = await ownedItem(req, params[0]!);
    const body = (await readJsonBody(req, LISTING_BODY)).value;
    const fields: {
      name?: string;
      card_description?: string;
      description?: string;
      visible?: boolean;
    } = {};
    if (body.title !== undefined) fields.name = filledText(body, "title", MAX_TITLE);
    if (body.card_description !== undefined)
      fields.card_description = filledText(body, "card_description", MAX_CARD_DESCRIPTION);
    if (body.description !== undefined)
      fields.description = filledText(body, "description", MAX_DESCRIPTION);
    if (body.visible !== undefined)
      fields.visible =
        typeof body.visible === "boolean" ? body.visible : refuse("visible must be true or false");
    await market.updateItem(row.seq, fields, stamp());
    sendJson(res, 200, await itemJson(req, (await market.item(row.id, viewer))!, viewer, true));
  });

  mount.route("GET", "/marketplace/items/:id/versions", async ({ req, res, params }) => {
    const { row, all } = await reachable(req, params[0]!);
    sendJson(res, 200, await market.versions(row.seq, all));
  });

  mount.route("GET", "/marketplace/items/:id/reviews", async ({ req, res, url, params }) => {
    const { row } = await reachable(req, params[0]!);
    const items = positiveInt(url, "items", DEFAULT_REVIEW_ITEMS, MAX_PAGE_ITEMS);
    const page = positiveInt(url, "page", 1, 1_000_000);
    sendJson(
      res,
      200,
      await market.reviews(row.seq, items, (page - 1) * items),
      pagingHeaders(page, items, await market.reviewCount(row.seq)),
    );
  });

  mount.route("POST", "/marketplace/items/:id/review", async ({ req, res, params }) => {
    const { user, row } = await reachable(req, params[0]!);
    const body = (await readJsonBody(req, SMALL_BODY)).value;
    if (row.user_id === user.id) throw new HttpError(403, "You can't review your own listing");
    const rating = body.rating;
    if (typeof rating !== "number" || !Number.isInteger(rating) || rating < 1 || rating > 5)
      refuse("rating must be a whole number from 1 to 5");
    const text = filledText(body, "body", MAX_REVIEW);
    const id = await market.review(row.seq, user.id, rating as number, text, stamp());
    sendJson(res, 201, { id, rating, body: text });
  });

  mount.route("POST", "/marketplace/items/:id/report", async ({ req, res, params }) => {
    const { user, row } = await reachable(req, params[0]!);
    const body = (await readJsonBody(req, SMALL_BODY)).value;
    const text = filledText(body, "body", MAX_REPORT).trim();
    const since = new Date(mount.now() - DAY_MS).toISOString();
    if (
      (await market.report(row.seq, user.id, text, stamp(), { perDay: REPORTS_PER_DAY, since })) ===
      "limit"
    )
      throw new HttpError(
        429,
        `You sent ${REPORTS_PER_DAY} reports today; the moderators look at those first. Try again tomorrow.`,
      );
    sendJson(res, 201, { reported: true });
  });

  mount.route("POST", "/marketplace/items/:id/import", async ({ req, res, params }) => {
    const { user, row, all } = await reachable(req, params[0]!);
    const body = (await readJsonBody(req, SMALL_BODY)).value;
    const wanted =
      body.version === undefined || body.version === null
        ? null
        : versionText(body.version).version;
    const script = await market.transaction(async (m, tx) => {
      const version = await m.findVersion(row.seq, wanted, all);
      if (version === null)
        throw new HttpError(
          404,
          wanted === null
            ? "This item has no version to import"
            : `This item has no version ${wanted}`,
        );
      await m.countDownload(row.seq);
      const fields = readFields(
        scripts,
        {
          name: row.name,
          body: version.body,
          imported_marketplace_item_id: row.id,
          imported_marketplace_version: version.version,
        },
        true,
      );
      return mount.store.create(scripts, user.id, fields, tx);
    });
    sendJson(res, 201, script);
  });

  mount.route("GET", "/marketplace/images/:id/:slot", async ({ req, res, url, params }) => {
    const { row } = await reachable(req, params[0]!);
    const slot = SLOTS.find((s) => s === params[1]);
    const image = slot === undefined ? null : await market.image(row.seq, slot);
    if (image === null) throw new HttpError(404, "This listing has no such image");
    const etag = `"${image.tag}"`;
    const headers = {
      ETag: etag,
      // The address names these bytes exactly when its v is their tag: kept as long as wanted.
      "Cache-Control":
        url.searchParams.get("v") === image.tag
          ? "private, max-age=31536000, immutable"
          : "private, no-cache",
      "X-Content-Type-Options": "nosniff",
      "Content-Security-Policy": "default-src 'none'; sandbox",
    };
    if (req.headers["if-none-match"] === etag) {
      res.writeHead(304, headers);
      res.end();
      return;
    }
    res.writeHead(200, {
      ...headers,
      "Content-Type": image.mime,
      "Content-Length": image.data.length,
    });
    res.end(image.data);
  });

  for (const slot of SLOTS) {
    mount.route("POST", `/marketplace/items/:id/${slot}`, async ({ req, res, params }) => {
      let owned: Awaited<ReturnType<typeof ownedItem>>;
      try {
        owned = await ownedItem(req, params[0]!);
      } catch (e) {
        await drainBody(req);
        throw e;
      }
      const { user, viewer, row } = owned;
      const image = await readImageUpload(req);
      await market.transaction(async (m) => {
        const kept = await m.imageBytesOf(user.id, { itemSeq: row.seq, slot });
        if (kept + image.data.length > MAX_USER_IMAGE_BYTES)
          throw new HttpError(
            413,
            `Your listings' images would take ${((kept + image.data.length) / (1024 * 1024)).toFixed(1)} MB; each user may keep ${MAX_USER_IMAGE_BYTES / (1024 * 1024)} MB of them. Remove or shrink some first.`,
          );
        await m.setImage(row.seq, slot, image);
      });
      sendJson(res, 200, await itemJson(req, (await market.item(row.id, viewer))!, viewer, true));
    });
    mount.route("DELETE", `/marketplace/items/:id/${slot}`, async ({ req, res, params }) => {
      const { viewer, row } = await ownedItem(req, params[0]!);
      await market.deleteImage(row.seq, slot);
      sendJson(res, 200, await itemJson(req, (await market.item(row.id, viewer))!, viewer, true));
    });
  }

  const ownScript = async (user: User, id: string, tx: Runner): Promise<StoredRecord> => {
    const script = await mount.store.get(scripts, user.id, id, tx);
    if (script === null) throw new HttpError(404, `No script with id ${JSON.stringify(id)}`);
    return script;
  };
  const publishedBody = (script: StoredRecord): string => {
    const body = typeof script.body === "string" ? script.body : "";
    if (body.trim() === "") refuse("The script has no code to publish");
    return body;
  };

  mount.route("POST", "/scripts/:id/publish", async ({ req, res, params }) => {
    const { user, viewer } = await viewerOf(req);
    const body = (await readJsonBody(req, LISTING_BODY)).value;
    const fields = {
      name: filledText(body, "title", MAX_TITLE),
      card_description: filledText(body, "card_description", MAX_CARD_DESCRIPTION),
      description: filledText(body, "description", MAX_DESCRIPTION),
      categories: nameList(body, "categories", MAX_CATEGORIES),
      tags: nameList(body, "tags", MAX_TAGS),
    };
    for (const [table, list, noun] of [
      ["mp_categories", fields.categories, "category"],
      ["mp_tags", fields.tags, "tag"],
    ] as const) {
      const unknown = await market.unknownNames(table, list);
      if (unknown.length > 0) refuse(`Unknown ${noun}: ${unknown.join(", ")}`);
    }
    const created = await market.transaction(async (m, tx) => {
      const script = await ownScript(user, params[0]!, tx);
      const published =
        typeof script.published_marketplace_item_id === "string"
          ? await m.itemOwner(script.published_marketplace_item_id)
          : null;
      // A second publish of one script would make a second listing: its new code is a version.
      if (published !== null && published.user_id === user.id)
        throw new HttpError(
          409,
          "This script is published already; push a new version of it instead",
        );
      const item = await m.createItem(
        user.id,
        script.id,
        fields,
        {
          version: FIRST_VERSION,
          semver: parseVersion(FIRST_VERSION)!,
          body: publishedBody(script),
        },
        stamp(),
      );
      await mount.store.update(
        scripts,
        user.id,
        script.id,
        { published_marketplace_item_id: item.id },
        tx,
      );
      return item;
    });
    const row = (await market.item(created.id, viewer))!;
    const first = (await market.findVersion(created.seq, FIRST_VERSION, true))!;
    sendJson(res, 201, {
      ...(await itemJson(req, row, viewer, true)),
      moderation: await moderationOut(market, created.seq, first.moderation),
    });
  });

  mount.route("POST", "/scripts/:id/update-marketplace-item", async ({ req, res, params }) => {
    const user = await mount.signedIn(req);
    const body = (await readJsonBody(req, SMALL_BODY)).value;
    const { version, semver } = versionText(body.version);
    const wipe = body.requires_state_wipe ?? false;
    if (typeof wipe !== "boolean") refuse("requires_state_wipe must be true or false");
    const notes = body.notes ?? "";
    if (typeof notes !== "string") refuse("notes must be text");
    if ((notes as string).length > MAX_NOTES)
      refuse(`notes are longer than ${MAX_NOTES} characters`);
    const out = await market.transaction(async (m, tx) => {
      const script = await ownScript(user, params[0]!, tx);
      if (typeof script.published_marketplace_item_id !== "string")
        refuse("This script is not published on the marketplace");
      const item = await m.itemOwner(script.published_marketplace_item_id as string);
      if (item === null) throw notFound(script.published_marketplace_item_id as string);
      // The script's field is the user's to write: the item must be theirs too.
      if (item.user_id !== user.id)
        throw new HttpError(403, "Only the owner of this listing may push a version");
      const highest = await m.highestVersion(item.seq);
      if (highest !== null && compareVersions(semver, highest) <= 0)
        refuse(`Version ${version} is not above the latest version ${highest.version}`);
      const moderation = await m.addVersion(
        item.seq,
        version,
        semver,
        wipe as boolean,
        publishedBody(script),
        stamp(),
        (notes as string).trim(),
      );
      return { seq: item.seq, moderation };
    });
    const created = (await market.findVersion(out.seq, version, true))!;
    sendJson(res, 201, {
      version,
      requires_state_wipe: created.requires_state_wipe,
      moderation: await moderationOut(market, out.seq, out.moderation),
    });
  });

  mount.route("POST", "/scripts/:id/update-from-marketplace", async ({ req, res, params }) => {
    const { user, viewer } = await viewerOf(req);
    const body = (await readJsonBody(req, SMALL_BODY)).value;
    const { version } = versionText(body.version);
    const updated = await market.transaction(async (m, tx) => {
      const script = await ownScript(user, params[0]!, tx);
      const itemId = script.imported_marketplace_item_id;
      if (typeof itemId !== "string") refuse("This script was not imported from the marketplace");
      const row = await m.item(itemId as string, viewer);
      if (row === null)
        throw new HttpError(
          404,
          "The marketplace item this script was imported from is no longer available",
        );
      const found = await m.findVersion(
        row.seq,
        version,
        row.user_id === user.id || viewer.moderator,
      );
      if (found === null) throw new HttpError(404, `This item has no version ${version}`);
      const fields: Record<string, Json> = {
        body: found.body,
        imported_marketplace_version: found.version,
      };
      // The new version reads its saved state differently: it starts from its defaults.
      if (found.requires_state_wipe) fields.state = null;
      return (await mount.store.update(scripts, user.id, script.id, fields, tx))!;
    });
    sendJson(res, 200, updated);
  });

  // Moderators: what the automatic review held back, the reports, and their decisions.
  const moderator = async (req: IncomingMessage) => {
    const { viewer } = await viewerOf(req);
    if (!viewer.moderator) throw new HttpError(403, "Only a moderator may do this");
  };
  mount.route("GET", "/marketplace/moderation/versions", async ({ req, res }) => {
    await moderator(req);
    sendJson(res, 200, await market.held());
  });
  mount.route("GET", "/marketplace/moderation/reports", async ({ req, res, url }) => {
    await moderator(req);
    const items = positiveInt(url, "items", DEFAULT_MODERATION_ITEMS, MAX_PAGE_ITEMS);
    const page = positiveInt(url, "page", 1, 1_000_000);
    sendJson(
      res,
      200,
      await market.reports(items, (page - 1) * items),
      pagingHeaders(page, items, await market.reportCount()),
    );
  });
  mount.route(
    "POST",
    "/marketplace/moderation/items/:id/versions/:version",
    async ({ req, res, params }) => {
      await moderator(req);
      const body = (await readJsonBody(req, SMALL_BODY)).value;
      if (body.decision !== "clear" && body.decision !== "reject")
        refuse('decision must be "clear" or "reject"');
      const item = await market.itemOwner(params[0]!);
      if (item === null) throw notFound(params[0]!);
      if (
        !(await market.decide(
          item.seq,
          params[1]!,
          body.decision === "clear" ? "clear" : "rejected",
        ))
      )
        throw new HttpError(404, `This item has no version ${params[1]}`);
      sendJson(res, 200, await market.versions(item.seq, true));
    },
  );
  mount.route("POST", "/marketplace/moderation/items/:id", async ({ req, res, params }) => {
    await moderator(req);
    const body = (await readJsonBody(req, SMALL_BODY)).value;
    if (typeof body.internal_hidden !== "boolean") refuse("internal_hidden must be true or false");
    const item = await market.itemOwner(params[0]!);
    if (item === null) throw notFound(params[0]!);
    await market.setHidden(item.seq, body.internal_hidden as boolean);
    sendJson(res, 200, { internal_hidden: body.internal_hidden });
  });

  return market;
}
