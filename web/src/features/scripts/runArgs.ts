import type { ScriptRecord } from "@/api/scripts";

/** The arguments of `run_script`: the body ("" for none) and the state, left out when null. */
export function runArgs(id: string, body: string | null, state: ScriptRecord["state"]) {
  return {
    scriptId: id,
    scriptBody: body ?? "",
    ...(state != null ? { scriptState: state } : {}),
  };
}
