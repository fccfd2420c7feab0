import { vi } from "vitest";
import type { MacroRecord, ProfileRecord } from "@/features/profiles/data";

/** A cloud service holding profiles and macros in memory, every call a spy. */
export function makeService(profiles: ProfileRecord[], macros: MacroRecord[] = []) {
  const s = {
    profiles,
    macros,
    getProfiles: vi.fn(async () => structuredClone(s.profiles)),
    getMacros: vi.fn(async () => structuredClone(s.macros)),
    createProfile: vi.fn(async (fields: { name: string; file_path?: string }) => {
      const created = { id: `new-${s.profiles.length}`, mappings: [], ...fields };
      s.profiles.push(created);
      return structuredClone(created);
    }),
    deleteProfile: vi.fn(async (id: string) => {
      s.profiles = s.profiles.filter((p) => p.id !== id);
    }),
    deleteMacro: vi.fn(async (id: string) => {
      s.macros = s.macros.filter((m) => m.id !== id);
    }),
    updateProfile: vi.fn(async (record: Partial<ProfileRecord> & { id: string }) => {
      const i = s.profiles.findIndex((p) => p.id === record.id);
      if (i < 0) throw new Error("Request failed (404)");
      s.profiles[i] = { ...s.profiles[i]!, ...structuredClone(record) };
      return structuredClone(s.profiles[i]!);
    }),
  };
  return s;
}
