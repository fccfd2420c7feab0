// The profiles area's reads and writes of the cloud service, and its push to the core.
// The service calls go through `profilesService` (the shared client), which tests replace.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { apiClient } from "@/api/client";
import { invoke } from "@/bridge";
import type { Macro, Profile } from "@/bridge/records";
import { hasProgramPath } from "./programs";

export type MacroRecord = Macro & { profile_id?: string | null };
export type ProfileRecord = Profile;

export interface ProfilesService {
  getProfiles(): Promise<ProfileRecord[]>;
  getMacros(): Promise<MacroRecord[]>;
  createProfile(fields: { name: string; file_path?: string }): Promise<ProfileRecord>;
  deleteProfile(id: string): Promise<void>;
  updateProfile(record: Partial<ProfileRecord> & { id: string }): Promise<ProfileRecord>;
  getMacro(id: string): Promise<MacroRecord>;
  createMacro(fields: Partial<MacroRecord>): Promise<MacroRecord>;
  updateMacro(record: Partial<MacroRecord> & { id: string }): Promise<MacroRecord>;
  deleteMacro(id: string): Promise<void>;
}

export let profilesService: ProfilesService = {
  getProfiles: () => apiClient.getProfiles(),
  getMacros: () => apiClient.getMacros(),
  createProfile: (fields) => apiClient.createProfile(fields),
  deleteProfile: async (id) => {
    await apiClient.deleteProfile(id);
  },
  updateProfile: (record) => apiClient.updateProfile(record),
  getMacro: (id) => apiClient.getMacro(id),
  createMacro: (fields) => apiClient.createMacro(fields),
  updateMacro: (record) => apiClient.updateMacro(record),
  deleteMacro: async (id) => {
    await apiClient.deleteMacro(id);
  },
};

export function setProfilesService(service: ProfilesService): void {
  profilesService = service;
}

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
    onSuccess: () => client.invalidateQueries({ queryKey: ["profiles"] }),
  });
}

/**
 * Hands the core every profile and names the default one (the last without a program
 * path), creating a "Default" profile when the account has none. Never rejects.
 */
export async function syncProfilesToCore(): Promise<void> {
  try {
    const profiles = await profilesService.getProfiles();
    if (!profiles.some((p) => !hasProgramPath(p))) {
      profiles.push(await profilesService.createProfile({ name: "Default" }));
    }
    const byId: Record<string, ProfileRecord> = {};
    for (const p of profiles) byId[p.id] = p;
    const fallback = profiles.filter((p) => !hasProgramPath(p)).pop();
    await invoke("update_profiles", { profiles: byId });
    await invoke("set_default_profile", { profileId: fallback?.id ?? null });
  } catch (err) {
    console.warn("profile sync:", err);
  }
}

/** Hands the core every macro, keyed by id. Never rejects. */
export async function syncMacrosToCore(): Promise<void> {
  try {
    const macros = await profilesService.getMacros();
    const byId: Record<string, MacroRecord> = {};
    for (const m of macros) byId[m.id] = m;
    await invoke("update_macros", { macros: byId });
  } catch (err) {
    console.warn("macro sync:", err);
  }
}
