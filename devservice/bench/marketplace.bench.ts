// The marketplace's grid read with 10,000 items, 50,000 versions and 100,000 reviews: a page
// that is searched by name, filtered by a category and a tag and sorted, over HTTP, 200 times.
// The goal is a p99 under 20 ms; the same reads in the store with and without the name index
// are printed beside it. A missed goal fails the benchmark.
import { Agent, request } from "node:http";
import { performance } from "node:perf_hooks";
import { SEED_CATEGORIES, SEED_TAGS } from "../src/db/marketplace_schema.js";
import { sql } from "kysely";
import { parseVersion } from "../src/marketplace/semver.js";
import { MarketplaceStore, SORTS, type ListQuery } from "../src/marketplace/store.js";
import { benchToken, startBenchService } from "./service.js";

const ITEMS = 10_000;
const VERSIONS_PER_ITEM = 5;
const REVIEWS_PER_ITEM = 10;
const AUTHORS = 500;
const REVIEWERS = 200;
const REQUESTS = 200;
const GOAL_P99_MS = 20;

const WORDS = [
  "auto",
  "clicker",
  "text",
  "expander",
  "window",
  "tiler",
  "macro",
  "launcher",
  "timer",
  "clipboard",
  "mouse",
  "jiggler",
  "hotkey",
  "panel",
  "screen",
  "picker",
  "typing",
  "helper",
  "game",
  "farm",
];

// A fixed sequence, so every run reads the same data.
let seed = 42;
const rand = (n: number) => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return (seed >>> 8) % n;
};
const pick = <T>(list: readonly T[], n: number): T[] => {
  const out = new Set<T>();
  while (out.size < n) out.add(list[rand(list.length)]!);
  return [...out];
};

const { service, base, stop } = await startBenchService();
let failed = false;
try {
  const store = service.store;
  const market = new MarketplaceStore(store.database);
  let t = performance.now();
  const authors: string[] = [];
  for (let i = 0; i < AUTHORS; i++)
    authors.push((await store.userByEmail(`author${i}@example.test`, `Author ${i}`)).id);
  const reviewers: string[] = [];
  for (let i = 0; i < REVIEWERS; i++)
    reviewers.push((await store.userByEmail(`reviewer${i}@example.test`, `Reviewer ${i}`)).id);
  const body = "while (true) {\n  await Time.Sleep(100);\n  Mouse.Click();\n}\n";
  const now = Date.parse("2026-01-01T00:00:00Z");
  await market.transaction(async (m, tx) => {
    for (let i = 0; i < ITEMS; i++) {
      const stamp = new Date(now + i * 60_000).toISOString();
      const name = `${pick(WORDS, 3).join(" ")} ${i}`;
      const { seq } = await m.createItem(
        authors[i % AUTHORS]!,
        `script-${i}`,
        {
          name,
          card_description: `The ${name}.`,
          description: `## ${name}\n\nDoes it.`,
          categories: pick(SEED_CATEGORIES, 1 + rand(3)),
          tags: pick(SEED_TAGS, 1 + rand(3)),
        },
        { version: "1.0.0", semver: parseVersion("1.0.0")!, body },
        stamp,
      );
      for (let v = 1; v < VERSIONS_PER_ITEM; v++)
        await m.addVersion(seq, `1.${v}.0`, parseVersion(`1.${v}.0`)!, v === 3, body, stamp);
      for (const r of pick(reviewers, REVIEWS_PER_ITEM))
        await m.review(seq, r, 1 + rand(5), "Works for me.", stamp);
      await sql`UPDATE mp_items SET downloads = ${rand(100_000)} WHERE seq = ${seq}`.execute(tx);
    }
  });
  const counts = (
    await sql<
      Record<string, number>
    >`SELECT (SELECT count(*) FROM mp_items) AS items, (SELECT count(*) FROM mp_versions) AS versions, (SELECT count(*) FROM mp_reviews) AS reviews`.execute(
      store.db,
    )
  ).rows[0]!;
  console.log(
    `marketplace data: ${counts.items} items, ${counts.versions} versions, ${counts.reviews} reviews, made in ${((performance.now() - t) / 1000).toFixed(1)} s`,
  );

  const token = await benchToken(base);
  const headers = { Authorization: `Bearer ${token}` };
  const queries: ListQuery[] = Array.from({ length: REQUESTS }, (_, i) => ({
    search: WORDS[i % WORDS.length]!.slice(0, 3 + (i % 3)),
    categories: [SEED_CATEGORIES[i % SEED_CATEGORIES.length]!],
    tags: [SEED_TAGS[i % SEED_TAGS.length]!],
    sort: SORTS[i % SORTS.length]!,
    limit: 20,
    offset: 0,
  }));
  const address = (q: ListQuery) =>
    `${base}/marketplace/items?page=1&name=${encodeURIComponent(q.search)}&categories=${encodeURIComponent(q.categories.join(","))}&tags=${encodeURIComponent(q.tags.join(","))}&sort=${q.sort}`;
  const p = (sorted: number[], f: number) =>
    sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * f) - 1)]!;
  const summary = (ms: number[]) => {
    const s = [...ms].sort((a, b) => a - b);
    return { p50: p(s, 0.5), p99: p(s, 0.99) };
  };

  // A plain keep-alive client: the figure is the service's, not a heavy client's.
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const get = (url: string) =>
    new Promise<{ status: number; body: string }>((resolve, reject) => {
      request(url, { headers, agent }, (res) => {
        let body = "";
        res.setEncoding("utf8");
        res.on("data", (c: string) => (body += c));
        res.on("end", () => resolve({ status: res.statusCode!, body }));
      })
        .on("error", reject)
        .end();
    });
  // Warm the statement cache and the pages of the file once, as a running service has them.
  for (const q of queries.slice(0, 20)) await get(address(q));
  const http: number[] = [];
  let rows = 0;
  for (const q of queries) {
    t = performance.now();
    const res = await get(address(q));
    const page = JSON.parse(res.body) as unknown[];
    http.push(performance.now() - t);
    if (res.status !== 200) throw new Error(`items read: ${res.status}`);
    rows += page.length;
  }
  const viewer = { userId: "bench", moderator: false };
  const inStore = async (fullText: boolean, only: (q: ListQuery) => ListQuery = (q) => q) => {
    const ms: number[] = [];
    for (const q of queries.map(only)) {
      const s = performance.now();
      await market.list(q, viewer, fullText);
      ms.push(performance.now() - s);
    }
    return ms;
  };
  const indexed = summary(await inStore(true));
  const unindexed = summary(await inStore(false));
  // The name search alone, where nothing narrows the names the LIKE has to read.
  const byName = (q: ListQuery): ListQuery => ({ ...q, categories: [], tags: [] });
  const nameIndexed = summary(await inStore(true, byName));
  const nameUnindexed = summary(await inStore(false, byName));
  const h = summary(http);
  console.log(
    `marketplace page (GET /marketplace/items, searched, filtered by a category and a tag, sorted; ${REQUESTS} requests, ${(rows / REQUESTS).toFixed(1)} items a page): ` +
      `p50 ${h.p50.toFixed(2)} ms, p99 ${h.p99.toFixed(2)} ms (goal p99 < ${GOAL_P99_MS} ms)`,
  );
  console.log(
    `  the same list read in the store: with the name index p50 ${indexed.p50.toFixed(2)} ms, p99 ${indexed.p99.toFixed(2)} ms; ` +
      `without it (LIKE over the names) p50 ${unindexed.p50.toFixed(2)} ms, p99 ${unindexed.p99.toFixed(2)} ms`,
  );
  agent.destroy();
  console.log(
    `  a name search alone in the store: with the name index p50 ${nameIndexed.p50.toFixed(2)} ms, p99 ${nameIndexed.p99.toFixed(2)} ms; ` +
      `without it p50 ${nameUnindexed.p50.toFixed(2)} ms, p99 ${nameUnindexed.p99.toFixed(2)} ms`,
  );
  if (h.p99 >= GOAL_P99_MS) {
    console.error(
      `marketplace page: p99 ${h.p99.toFixed(2)} ms misses the goal of ${GOAL_P99_MS} ms`,
    );
    failed = true;
  }
} finally {
  await stop();
}
if (failed) process.exit(1);
