// What the scripts page does to a script: start and stop it in the core and store the choice,
// save its body (restarting it when it is to run), create, duplicate and delete it.
import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import {
  scriptKeys,
  useCreateScript,
  useDeleteScript,
  useUpdateScript,
  type ScriptRecord,
} from "@/api/scripts";
import { invoke } from "@/bridge";
import { errorText } from "./errors";
import { runArgs } from "./runArgs";

export { runArgs } from "./runArgs";

export function useScriptOperations(running: ReadonlySet<string>) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const update = useUpdateScript();
  const create = useCreateScript();
  const remove = useDeleteScript();
  const [togglingId, setTogglingId] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const cached = (id: string) =>
    queryClient.getQueryData<ScriptRecord[]>(scriptKeys.all)?.find((s) => s.id === id);

  /** Starts a stopped script, stops a running one; the core's refusal is shown. */
  const toggle = async (script: ScriptRecord) => {
    const stopping = running.has(script.id);
    setTogglingId(script.id);
    try {
      try {
        if (stopping) await invoke("stop_script", { scriptId: script.id });
        else await invoke("run_script", runArgs(script.id, script.body, script.state));
      } catch (err) {
        toast.error(errorText(err, t(stopping ? "scripts.stopFailed" : "scripts.startFailed")));
        return;
      }
      try {
        await update.mutateAsync({ id: script.id, enabled: !stopping });
      } catch (err) {
        toast.error(t("scripts.enabledNotStored", { msg: errorText(err, "") }));
      }
    } finally {
      setTogglingId(null);
    }
  };

  /**
   * Stores a new body; a script that is to run is stopped first and started again after.
   * Rejects when the body was not stored, so the editor keeps its draft.
   */
  const save = async (id: string, body: string): Promise<void> => {
    const record = cached(id);
    const enabled = record?.enabled ?? false;
    setSaving(true);
    try {
      try {
        if (enabled) await invoke("stop_script", { scriptId: id });
        await update.mutateAsync({ id, body });
      } catch (err) {
        toast.error(errorText(err, t("scripts.saveFailed")));
        throw err;
      }
      try {
        if (enabled) await invoke("run_script", runArgs(id, body, record?.state ?? null));
        toast.success(t("scripts.saved"));
      } catch (err) {
        // The body is stored; only the start again failed.
        toast.error(errorText(err, t("scripts.startFailed")));
      }
    } finally {
      setSaving(false);
    }
  };

  /** Resolves to the new script's id, or null when the service refused it (the toast says why). */
  const createScript = async (
    name: string,
    body: string,
    failed = t("scripts.createFailed"),
  ): Promise<string | null> => {
    try {
      const made = await create.mutateAsync({ name, body });
      toast.success(t("scripts.created"));
      return made.id;
    } catch (err) {
      toast.error(errorText(err, failed));
      return null;
    }
  };

  const duplicate = async (script: ScriptRecord): Promise<string | null> => {
    const id = await createScript(
      `${script.name ?? t("scripts.unnamed")}${t("scripts.copySuffix")}`,
      script.body ?? "",
      t("scripts.duplicateFailed"),
    );
    if (id !== null) toast.success(t("scripts.duplicated"));
    return id;
  };

  /** Stops and deletes; resolves to whether the script is gone (the toast says why not). */
  const deleteScript = async (id: string): Promise<boolean> => {
    try {
      await invoke("stop_script", { scriptId: id });
      await remove.mutateAsync(id);
      toast.success(t("scripts.deleted"));
      return true;
    } catch (err) {
      toast.error(errorText(err, t("scripts.deleteFailed")));
      return false;
    }
  };

  return { toggle, togglingId, save, saving, createScript, duplicate, deleteScript };
}
