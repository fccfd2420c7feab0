// Pure helpers of the profiles area: program names, the global profile, sorting, counts.
import type { Profile } from "@/bridge/records";

/** A macro as the profiles area reads it. */
export interface MacroOfProfile {
  id: string;
  profile_id?: string | null;
}

export function extractProgramName(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? "";
  return last.replace(/\.exe$/i, "");
}

export const hasProgramPath = (p: Pick<Profile, "file_path">): boolean =>
  typeof p.file_path === "string" && p.file_path !== "";

/**
 * What a profile is called wherever it is named: the global profile always "Global" (the word
 * the sidebar uses, whatever the service named it), an application profile its own name or
 * else its program's.
 */
export function profileTitle(p: Pick<Profile, "file_path" | "name">, globalLabel: string): string {
  if (!hasProgramPath(p)) return globalLabel;
  return p.name || extractProgramName(p.file_path ?? "");
}

/** The first profile without a program path. */
export function findGlobalProfile<P extends Pick<Profile, "file_path">>(
  profiles: P[],
): P | undefined {
  return profiles.find((p) => !hasProgramPath(p));
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

/** Application profiles by program name; equal names keep the service's order. */
export function sortApplicationProfiles<P extends Pick<Profile, "file_path">>(profiles: P[]): P[] {
  return profiles
    .filter(hasProgramPath)
    .map((p, i) => ({ p, i, name: extractProgramName(p.file_path as string) }))
    .sort((a, b) => collator.compare(a.name, b.name) || a.i - b.i)
    .map((x) => x.p);
}

export interface MacroCounts {
  byProfile: Map<string, number>;
  unassigned: number;
}

export function countMacros(macros: MacroOfProfile[]): MacroCounts {
  const byProfile = new Map<string, number>();
  let unassigned = 0;
  for (const m of macros) {
    if (m.profile_id) byProfile.set(m.profile_id, (byProfile.get(m.profile_id) ?? 0) + 1);
    else unassigned++;
  }
  return { byProfile, unassigned };
}

/** The route a profile lives at. */
export const profileRoute = (id: string): string => `/macros/${id}`;
