// The core's side of a script the service changed on its own (an update from the marketplace).
import type { ScriptRecord } from "@/api/scripts";
import { invoke } from "@/bridge";
import { runArgs } from "./runArgs";

/**
 * A script that is to run is stopped and started again with its new body, as a save does.
 * When the service emptied the script's state, the core's copy is emptied too while the script
 * is stopped: the core's file would otherwise win over the empty state at the next start, and
 * the next upload would put the old values back in the cloud. Rejects with the core's reason;
 * a script whose state could not be emptied is not started again.
 */
export async function followUpdatedScript(
  updated: Pick<ScriptRecord, "id" | "body" | "state">,
  { enabled, stateReset }: { enabled: boolean; stateReset: boolean },
): Promise<void> {
  const scriptId = updated.id;
  if (enabled || stateReset) await invoke("stop_script", { scriptId });
  if (stateReset) await invoke("reset_script_state", { scriptId });
  if (enabled) {
    await invoke("run_script", runArgs(scriptId, updated.body, stateReset ? null : updated.state));
  }
}
