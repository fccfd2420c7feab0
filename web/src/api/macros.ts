// The macros as the pages read and write them on the cloud service: one key factory, the
// list and item queries and the writes. Pushes to the core go through the sync.
import {
  replaceEqualDeep,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient,
} from "@tanstack/react-query";
import type { MacroRecord } from "./client";
import { macroKeys, profileKeys } from "./keys";
import { recordsService } from "./records";

export type { MacroRecord } from "./client";
export { macroKeys } from "./keys";

/** Where the sync reads the macros it pushes to the core. */
export interface MacroSource {
  getMacros(): Promise<MacroRecord[]>;
}

/**
 * A list read or written anew keeps the old object of every record it holds unchanged, matched
 * by id wherever it moved (the cache's own sharing goes by position, so one record taken out
 * would make every later one a new object, and the sync would write them all again).
 */
function shareRecords(old: unknown, next: unknown): unknown {
  if (!Array.isArray(old) || !Array.isArray(next)) return replaceEqualDeep(old, next);
  const byId = new Map<unknown, unknown>();
  for (const r of old as { id?: unknown }[]) byId.set(r?.id, r);
  let same = old.length === next.length;
  const shared = (next as { id?: unknown }[]).map((r, i) => {
    const kept: unknown = replaceEqualDeep(byId.get(r?.id), r);
    if (kept !== old[i]) same = false;
    return kept;
  });
  return same ? old : shared;
}

// Kept while no page shows it: the sync reads it at each save, and a list read again from the
// service would be written to the core whole again. Read once at sign-in and then kept
// current by the interface's own writes, so it never goes stale by age: a user with 10,000
// macros waits for it once, not at every page shown. Sign-out clears the cache; a write
// made elsewhere (the service back after an outage, a deleted profile) marks it stale.
const listQuery = () => ({
  queryKey: macroKeys.all,
  queryFn: () => recordsService.getMacros(),
  gcTime: Infinity,
  staleTime: Infinity,
  structuralSharing: shareRecords,
});

export const useMacros = () => useQuery(listQuery());

/**
 * The list as the cache holds it, for the sync: read from the service only when the cache has
 * none or it is stale, or always with `fresh`. A record the service did not change keeps its
 * object across a read (the cache shares what is equal), and the sync writes only records whose
 * objects are new: a save of one macro among thousands writes one, not the whole set again.
 */
export function macroListSource(client: QueryClient, { fresh = false } = {}): MacroSource {
  return {
    getMacros: async () => {
      const read = await client.fetchQuery({ ...listQuery(), ...(fresh ? { staleTime: 0 } : {}) });
      // The cache's copy, not the answer as read: only the copy keeps the unchanged objects.
      return client.getQueryData<MacroRecord[]>(macroKeys.all) ?? read;
    },
  };
}

// A read of the list begun before a write would answer without it: it is called off first
// (and the list kept as it was), so that the list the next push reads holds the write.
const stopListRead = (client: QueryClient) =>
  client.cancelQueries({ queryKey: macroKeys.all, exact: true });

/** Puts the record the service answered a write with in the cached list, in its old one's place. */
export async function putMacroInList(client: QueryClient, record: MacroRecord): Promise<void> {
  await stopListRead(client);
  client.setQueryData<MacroRecord[]>(macroKeys.all, (list) => {
    if (list === undefined) return undefined;
    const at = list.findIndex((m) => m.id === record.id);
    return at < 0 ? [...list, record] : list.map((m, i) => (i === at ? record : m));
  });
}

export const useMacro = (id: string | undefined) =>
  useQuery({
    queryKey: macroKeys.detail(id ?? ""),
    queryFn: () => recordsService.getMacro(id!),
    enabled: !!id,
  });

/** Creates a macro, for work outside a component (copies made in a loop). */
export const createMacro = (fields: Partial<MacroRecord>) => recordsService.createMacro(fields);

/** Creates a macro; the service's answer joins the cached list. */
export function useCreateMacro() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: createMacro,
    onSuccess: (created) => putMacroInList(client, created),
  });
}

/** Writes a macro's fields; the caller marks the lists stale once its whole save is done. */
export function useUpdateMacro() {
  return useMutation({
    mutationFn: (record: Partial<MacroRecord> & { id: string }) =>
      recordsService.updateMacro(record),
  });
}

/** Takes a deleted macro out of the cached list and forgets its own entry. */
export async function dropMacroFromList(client: QueryClient, id: string): Promise<void> {
  await stopListRead(client);
  client.setQueryData<MacroRecord[]>(macroKeys.all, (list) => list?.filter((m) => m.id !== id));
  client.removeQueries({ queryKey: macroKeys.detail(id), exact: true });
}

/**
 * Deletes a macro; resolves once it is gone from the cached list and the profiles (which the
 * service unbinds it from) were read again.
 */
export function useDeleteMacro() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => recordsService.deleteMacro(id),
    onSuccess: async (_answer, id) => {
      await dropMacroFromList(client, id);
      await client.invalidateQueries({ queryKey: profileKeys.all });
    },
  });
}
