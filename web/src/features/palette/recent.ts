// The palette's recent entries, newest first, kept in local storage.

export const RECENT_KEY = "quorvanel-palette-recent";
export const MAX_RECENT = 5;

export type RecentGroup = "macro" | "script" | "action";

export interface RecentEntry {
  id: string;
  label: string;
  group: RecentGroup;
}

const GROUPS: readonly unknown[] = ["macro", "script", "action"];

function isEntry(value: unknown): value is RecentEntry {
  const e = value as RecentEntry | null;
  return (
    typeof e === "object" &&
    e !== null &&
    typeof e.id === "string" &&
    typeof e.label === "string" &&
    GROUPS.includes(e.group)
  );
}

/** At most `MAX_RECENT` well-formed entries, one per id; anything unreadable is an empty list. */
export function loadRecent(): RecentEntry[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(window.localStorage.getItem(RECENT_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const seen = new Set<string>();
  const list: RecentEntry[] = [];
  for (const e of parsed) {
    if (!isEntry(e) || seen.has(e.id)) continue;
    seen.add(e.id);
    list.push({ id: e.id, label: e.label, group: e.group });
    if (list.length === MAX_RECENT) break;
  }
  return list;
}

/** Puts the entry at the front (dropping an older one of the same id), stores and returns it. */
export function pushRecent(entry: RecentEntry): RecentEntry[] {
  const list = [entry, ...loadRecent().filter((e) => e.id !== entry.id)].slice(0, MAX_RECENT);
  try {
    window.localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    // storage refused: the list lasts for this open only
  }
  return list;
}
