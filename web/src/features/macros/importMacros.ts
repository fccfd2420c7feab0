// Copies of macros from one profile into another, with the binding each had there.
import type { QueryClient } from "@tanstack/react-query";
import type { Mapping } from "@/bridge/records";
import { createMacro, macroListSource, putMacroInList, type MacroRecord } from "@/api/macros";
import type { ProfileRecord } from "@/api/profiles";
import { syncMacrosToCore } from "@/api/sync";
import { hotkeyDisplay, isReadableBinding } from "@/features/hotkeys/hotkeyValue";
import { mappingsOf, updateProfileMappings } from "./triggers";

const macroMappingsOf = (profile: ProfileRecord) =>
  mappingsOf(profile).filter((m) => m?.resource_type === "Macro");

/**
 * The macros a profile can give: those it maps a binding to, each once, in the order of the
 * macro list. Owning a macro without binding it offers nothing.
 */
export function importableMacros(
  source: ProfileRecord,
  macros: readonly MacroRecord[],
): MacroRecord[] {
  const mapped = new Set(macroMappingsOf(source).map((m) => m.resource_id));
  return macros.filter((m) => mapped.has(m.id));
}

/**
 * The binding a copy takes along: the source's last mapping of the macro, when it shows one.
 * A key-combination text is a binding as good as the structured form.
 */
export function bindingToCopy(source: ProfileRecord, macroId: string): Mapping | undefined {
  const last = macroMappingsOf(source)
    .filter((m) => m.resource_id === macroId)
    .at(-1);
  return last && isReadableBinding(last.key) && hotkeyDisplay(last.key) !== "" ? last : undefined;
}

export interface ImportRequest {
  source: ProfileRecord;
  target: ProfileRecord;
  /** The ticked macro ids, in the order they were ticked. */
  ids: readonly string[];
  macros: readonly MacroRecord[];
}

/**
 * Creates the copies in the target profile, then adds the copied bindings to it in one write.
 * Resolves to the number of copies made; on a failure the copies already made stay.
 */
export async function importMacros(
  client: QueryClient,
  { source, target, ids, macros }: ImportRequest,
): Promise<number> {
  const added: Mapping[] = [];
  const made: MacroRecord[] = [];
  try {
    for (const id of ids) {
      const macro = macros.find((m) => m.id === id);
      if (!macro) continue;
      const copy = await createMacro({
        name: macro.name || "Unnamed",
        ...(macro.description != null && { description: macro.description }),
        ...(macro.content != null && { content: macro.content }),
        profile_id: target.id,
      });
      made.push(copy);
      const binding = bindingToCopy(source, id);
      if (binding) {
        added.push({
          key: binding.key,
          block_input: binding.block_input,
          resource_id: copy.id,
          resource_type: "Macro",
          mode: binding.mode,
        });
      }
    }
    // Queued behind any trigger save of the target; it pushes the profiles when it ends.
    if (added.length > 0) {
      await updateProfileMappings(client, target.id, (mappings) => [...mappings, ...added]);
    }
  } finally {
    // Copies made before a failure stay: the list and the core learn of them either way.
    if (made.length > 0) {
      for (const copy of made) await putMacroInList(client, copy);
      await syncMacrosToCore(macroListSource(client));
    }
  }
  return made.length;
}
