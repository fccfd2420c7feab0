// How the marketplace writes counts, ratings and ages.

/** 2,500,000 as "2M", 1,999 as "1K": whole millions or thousands, never rounded up. */
export function formatDownloads(n: number): string {
  if (n >= 1_000_000) return `${Math.floor(n / 1_000_000)}M`;
  if (n >= 1_000) return `${Math.floor(n / 1_000)}K`;
  return String(n);
}

/** The average to one decimal ("4.25" as "4.3", "4.0" as "4"); none as "0". */
export function formatRating(average: string | null | undefined): string {
  if (average === null || average === undefined || average.trim() === "") return "0";
  const n = Number.parseFloat(average);
  if (!Number.isFinite(n)) return "0";
  // Rounded on the decimal text, so 4.25 (4.2499… in binary) gives 4.3 as written.
  const rounded = Math.round(Number(`${n}e1`)) / 10;
  return String(rounded);
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** The age of a time stamp: "just now", "5m ago", "3h ago", "12d ago", "2mo ago", "1y ago". */
export function timeAgo(stamp: string, now: number = Date.now()): string {
  const elapsed = Math.max(0, now - new Date(stamp).getTime());
  if (!Number.isFinite(elapsed) || elapsed < MINUTE) return "just now";
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}m ago`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}h ago`;
  const days = Math.floor(elapsed / DAY);
  if (days < 30) return `${days}d ago`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}mo ago`;
  return `${Math.max(1, Math.floor(days / 365))}y ago`;
}
