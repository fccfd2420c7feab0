import { useEffect } from "react";
import { create } from "zustand";
import { invoke } from "@/bridge";

interface IconCacheState {
  /** Lower-cased program path to its icon as a data: URL. */
  cache: Record<string, string>;
  /** Lower-cased program paths already asked for, answered or not. */
  requested: Record<string, true>;
  fetchIcon: (path: string) => void;
  prefetchIcons: (paths: readonly string[]) => void;
}

/** Icons asked for once per program for the life of the page; the core keeps the files. */
export const useIconCacheStore = create<IconCacheState>()((set, get) => ({
  cache: {},
  requested: {},
  fetchIcon: (path) => {
    const key = path.toLowerCase();
    if (get().requested[key]) return;
    set((s) => ({ requested: { ...s.requested, [key]: true } }));
    invoke("get_app_icon", { path }).then(
      (icon) => {
        if (typeof icon === "string" && icon !== "") {
          set((s) => ({ cache: { ...s.cache, [key]: icon } }));
        }
      },
      () => {},
    );
  },
  prefetchIcons: (paths) => {
    const { requested, fetchIcon } = get();
    for (const path of paths) if (!requested[path.toLowerCase()]) fetchIcon(path);
  },
}));

export function useAppIcon(path: string | null | undefined): string | null {
  const key = (path ?? "").toLowerCase();
  const icon = useIconCacheStore((s) => s.cache[key] ?? null);
  const fetchIcon = useIconCacheStore((s) => s.fetchIcon);
  useEffect(() => {
    if (path) fetchIcon(path);
  }, [path, fetchIcon]);
  return icon;
}

export function usePrefetchAppIcons(paths: readonly string[]): void {
  const prefetch = useIconCacheStore((s) => s.prefetchIcons);
  const joined = paths.join("\n");
  useEffect(() => {
    if (joined !== "") prefetch(joined.split("\n"));
  }, [joined, prefetch]);
}
