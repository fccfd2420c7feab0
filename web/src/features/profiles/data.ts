// The profiles area's reads and writes of the cloud service. The calls go through the one
// records service, which tests replace; the pushes to the core are the sync actions'.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { recordsService as profilesService } from "@/api/records";
import type { Macro, Profile } from "@/bridge/records";

export type MacroRecord = Macro & { profile_id?: string | null };
export type ProfileRecord = Profile;

export type { RecordsService as ProfilesService } from "@/api/records";
export {
  recordsService as profilesService,
  setRecordsService as setProfilesService,
} from "@/api/records";

export const useProfiles = () =>
  useQuery({ queryKey: ["profiles"], queryFn: () => profilesService.getProfiles() });

export const useMacros = () =>
  useQuery({ queryKey: ["macros"], queryFn: () => profilesService.getMacros() });

export const useMacro = (id: string | undefined) =>
  useQuery({
    queryKey: ["macros", id ?? ""],
    queryFn: () => profilesService.getMacro(id!),
    enabled: !!id,
  });

export function useCreateProfile() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (fields: { name: string; file_path: string }) =>
      profilesService.createProfile(fields),
    onSuccess: () => client.invalidateQueries({ queryKey: ["profiles"] }),
  });
}

export function useDeleteProfile() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => profilesService.deleteProfile(id),
    // The service moves the profile's macros to no profile: both lists change.
    onSuccess: () =>
      Promise.all([
        client.invalidateQueries({ queryKey: ["profiles"] }),
        client.invalidateQueries({ queryKey: ["macros"] }),
      ]),
  });
}
