// The macros as the pages read and write them on the cloud service: one key factory, the
// list and item queries and the writes. Pushes to the core go through the sync.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { MacroRecord } from "./client";
import { profileKeys } from "./profiles";
import { recordsService } from "./records";

export type { MacroRecord } from "./client";

export const macroKeys = {
  all: ["macros"] as const,
  detail: (id: string) => ["macros", id] as const,
};

export const useMacros = () =>
  useQuery({ queryKey: macroKeys.all, queryFn: () => recordsService.getMacros() });

export const useMacro = (id: string | undefined) =>
  useQuery({
    queryKey: macroKeys.detail(id ?? ""),
    queryFn: () => recordsService.getMacro(id!),
    enabled: !!id,
  });

/** Creates a macro, for work outside a component (copies made in a loop). */
export const createMacro = (fields: Partial<MacroRecord>) => recordsService.createMacro(fields);

/** Creates a macro; the lists read it again in the background. */
export function useCreateMacro() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: createMacro,
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: macroKeys.all });
    },
  });
}

/** Writes a macro's fields; the caller marks the lists stale once its whole save is done. */
export function useUpdateMacro() {
  return useMutation({
    mutationFn: (record: Partial<MacroRecord> & { id: string }) =>
      recordsService.updateMacro(record),
  });
}

/** Deletes a macro; resolves once the lists (the profiles map it too) were read again. */
export function useDeleteMacro() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => recordsService.deleteMacro(id),
    onSuccess: async () => {
      await client.invalidateQueries({ queryKey: macroKeys.all });
      await client.invalidateQueries({ queryKey: profileKeys.all });
    },
  });
}
