// The profiles as the pages read and write them on the cloud service: one key factory, the
// list query and the mutations that mark it stale. Pushes to the core go through the sync.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { ProfileRecord } from "./client";
import { macroKeys, profileKeys } from "./keys";
import { recordsService } from "./records";

export type { ProfileRecord } from "./client";
export { profileKeys } from "./keys";

export const useProfiles = () =>
  useQuery({ queryKey: profileKeys.all, queryFn: () => recordsService.getProfiles() });

export function useCreateProfile() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (fields: { name: string; file_path: string }) =>
      recordsService.createProfile(fields),
    onSuccess: () => client.invalidateQueries({ queryKey: profileKeys.all }),
  });
}

export function useDeleteProfile() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => recordsService.deleteProfile(id),
    // The service moves the profile's macros to no profile: both lists change.
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: profileKeys.all }),
        client.invalidateQueries({ queryKey: macroKeys.all }),
      ]),
  });
}

/** Writes a profile's fields; the caller puts the answer in the cache. */
export const updateProfile = (record: Partial<ProfileRecord> & { id: string }) =>
  recordsService.updateProfile(record);
