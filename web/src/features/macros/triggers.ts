// A macro's triggers are the mappings of the profile it is shown in.
import type { QueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import type {
  HotkeyBinding,
  Mapping,
  MappingMode,
  StructuredHotkeyBindingData,
} from "@/bridge/records";
import { bindingKind, emptyHotkeyBinding } from "@/features/hotkeys/hotkeyValue";
import { profileKeys, updateProfile, useProfiles, type ProfileRecord } from "@/api/profiles";
import { syncProfilesToCore } from "@/api/sync";

export interface Trigger {
  _uid: string;
  /** As stored: a key-combination text stays text until a new binding is captured. */
  key: HotkeyBinding;
  mode: MappingMode;
  block_input: boolean;
}

let uidCounter = 0;

export function createTrigger(partial: Partial<Omit<Trigger, "_uid">> = {}): Trigger {
  return {
    _uid: `trig-${++uidCounter}`,
    key: partial.key ?? emptyHotkeyBinding(),
    mode: partial.mode ?? "once",
    block_input: partial.block_input ?? false,
  };
}

const isMacroMapping = (m: Mapping, macroId: string) =>
  typeof m === "object" && m !== null && m.resource_type === "Macro" && m.resource_id === macroId;

/** A profile's mappings; a stored value that is no list has none. */
export const mappingsOf = (profile: { mappings?: unknown }): Mapping[] =>
  Array.isArray(profile.mappings) ? (profile.mappings as Mapping[]) : [];

export function mappingsForMacro(mappings: readonly Mapping[], macroId: string): Mapping[] {
  return mappings.filter((m) => isMacroMapping(m, macroId));
}

/** An HID binding cannot hold its input back from other programs. */
export const canBlock = (key: unknown): boolean => bindingKind(key) !== "hid";

export function macroMappingsToTriggers(mappings: readonly Mapping[]): Trigger[] {
  return mappings.map((m) =>
    createTrigger({ key: m.key, mode: m.mode, block_input: m.block_input }),
  );
}

export function applyTriggerUpdate(
  triggers: readonly Trigger[],
  index: number,
  patch: Partial<Omit<Trigger, "_uid">>,
): Trigger[] {
  return triggers.map((t, i) => (i === index ? { ...t, ...patch } : t));
}

/** The patch of a captured binding: an HID binding cannot block. */
export function capturePatch(key: StructuredHotkeyBindingData): Partial<Trigger> {
  return canBlock(key) ? { key } : { key, block_input: false };
}

export function serializeTriggers(triggers: readonly Trigger[]): string {
  return JSON.stringify(triggers.map(({ key, mode, block_input }) => ({ key, mode, block_input })));
}

/**
 * The profile's mappings with this macro's replaced where its first one stood (at the end
 * when it had none), so the order the core searches in stays as it was for every other
 * binding: saving one macro never changes which macro a shared binding starts.
 */
export function replaceMacroMappings(
  mappings: readonly Mapping[],
  macroId: string,
  triggers: readonly Trigger[],
): Mapping[] {
  const built: Mapping[] = triggers.map((t) => ({
    key: t.key,
    mode: t.mode,
    block_input: t.block_input,
    resource_id: macroId,
    resource_type: "Macro",
  }));
  const first = mappings.findIndex((m) => isMacroMapping(m, macroId));
  const others = mappings.filter((m) => !isMacroMapping(m, macroId));
  if (first < 0) return [...others, ...built];
  const before = mappings.slice(0, first).filter((m) => !isMacroMapping(m, macroId)).length;
  return [...others.slice(0, before), ...built, ...others.slice(before)];
}

interface ProfileQueue {
  tail: Promise<unknown>;
  pending: number;
  /** The answer of the latest write while more are queued behind it. */
  latest?: ProfileRecord;
}
const queues = new Map<string, ProfileQueue>();

/**
 * Writes a profile's mappings, built by `build` from its latest ones. Writes of one profile
 * run one after another, each built from the answer of the one before, so none loses
 * another's change; when the last of them ends the profiles are read again and pushed.
 */
export function updateProfileMappings(
  client: QueryClient,
  profileId: string,
  build: (mappings: readonly Mapping[]) => Mapping[],
): Promise<void> {
  const queue = queues.get(profileId) ?? { tail: Promise.resolve(), pending: 0 };
  queues.set(profileId, queue);
  queue.pending++;
  const run = async () => {
    const cached = client
      .getQueryData<ProfileRecord[]>(["profiles"])
      ?.find((p) => p.id === profileId);
    const base = queue.latest ?? cached;
    if (!base) throw new Error("Profile not found");
    const mappings = build(mappingsOf(base));
    const answer = await updateProfile({ id: profileId, mappings });
    const saved = { ...base, ...(answer ?? {}), mappings: answer?.mappings ?? mappings };
    queue.latest = saved;
    client.setQueryData<ProfileRecord[]>(profileKeys.all, (list) =>
      list?.map((p) => (p.id === profileId ? saved : p)),
    );
  };
  const done = queue.tail.then(run, run).finally(() => {
    if (--queue.pending === 0) {
      queues.delete(profileId);
      void client.invalidateQueries({ queryKey: profileKeys.all }).then(() => syncProfilesToCore());
    }
  });
  queue.tail = done.catch(() => {});
  return done;
}

/** Saves a macro's triggers into a profile, in the place its mappings held. */
export function saveProfileMacroTriggers(
  client: QueryClient,
  profileId: string,
  macroId: string,
  triggers: readonly Trigger[],
): Promise<void> {
  return updateProfileMappings(client, profileId, (mappings) =>
    replaceMacroMappings(mappings, macroId, triggers),
  );
}

/** A macro's triggers in a profile, from the cached profile list; new whenever it changes. */
export function useProfileMacroTriggers(
  profileId: string | undefined,
  macroId: string | undefined,
): Trigger[] {
  const profiles = useProfiles();
  return useMemo(() => {
    const profile = profiles.data?.find((p) => p.id === profileId);
    if (!profile || !macroId) return [];
    return macroMappingsToTriggers(mappingsForMacro(mappingsOf(profile), macroId));
  }, [profiles.data, profileId, macroId]);
}
