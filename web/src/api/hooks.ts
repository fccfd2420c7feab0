// The data hooks of the pages: queries of the cache and the mutations that mark them stale.
// They never push anything to the core; the calling page runs the synchronisation.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { apiClient, type MacroRecord, type ProfileRecord } from "./client";

export const queryKeys = {
  macros: ["macros"] as const,
  macro: (id: string) => ["macros", id] as const,
  profiles: ["profiles"] as const,
  scripts: ["scripts"] as const,
};

export const useMacros = () =>
  useQuery({ queryKey: queryKeys.macros, queryFn: apiClient.getMacros });

export const useMacro = (id: string | undefined) =>
  useQuery({
    queryKey: queryKeys.macro(id ?? ""),
    queryFn: () => apiClient.getMacro(id!),
    enabled: !!id,
  });

export const useProfiles = () =>
  useQuery({ queryKey: queryKeys.profiles, queryFn: apiClient.getProfiles });

export { useScripts } from "./scripts";

function useInvalidating<A, R>(call: (arg: A) => Promise<R>, key: readonly string[]) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: call,
    onSuccess: () => client.invalidateQueries({ queryKey: key }),
  });
}

export const useCreateMacro = () =>
  useInvalidating((f: Partial<MacroRecord>) => apiClient.createMacro(f), queryKeys.macros);
export const useUpdateMacro = () =>
  useInvalidating(
    (r: Partial<MacroRecord> & { id: string }) => apiClient.updateMacro(r),
    queryKeys.macros,
  );
export const useDeleteMacro = () =>
  useInvalidating((id: string) => apiClient.deleteMacro(id), queryKeys.macros);
export const useCreateProfile = () =>
  useInvalidating((f: Partial<ProfileRecord>) => apiClient.createProfile(f), queryKeys.profiles);
export const useDeleteProfile = () =>
  useInvalidating((id: string) => apiClient.deleteProfile(id), queryKeys.profiles);
