import { vi } from "vitest";
import type { MacroRecord, ProfileRecord } from "@/api/client";

/** A cloud service holding profiles and macros in memory, every call a spy. */
export function makeService(profiles: ProfileRecord[], macros: MacroRecord[] = []) {
  let serial = 0;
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
    getMacro: vi.fn(async (id: string) => {
      const found = s.macros.find((m) => m.id === id);
      if (!found) throw new Error("Request failed (404)");
      return structuredClone(found);
    }),
    createMacro: vi.fn(async (fields: Partial<MacroRecord>) => {
      const created = { name: "", description: "", content: [], ...fields, id: `m-${++serial}` };
      s.macros.push(created as MacroRecord);
      return structuredClone(created as MacroRecord);
    }),
    updateMacro: vi.fn(async (record: Partial<MacroRecord> & { id: string }) => {
      const i = s.macros.findIndex((m) => m.id === record.id);
      if (i < 0) throw new Error("Request failed (404)");
      s.macros[i] = { ...s.macros[i]!, ...structuredClone(record) };
      return structuredClone(s.macros[i]!);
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
