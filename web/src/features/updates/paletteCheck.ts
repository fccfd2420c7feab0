// The command palette's update check: its own toast from start to end; it stores nothing.
import { toast } from "sonner";
import { i18n } from "@/i18n";
import { useUpdateStore } from "@/stores/update";
import { installUpdate, isInstalled } from "./install";
import { NOT_CONFIGURED, checkForUpdate, failureText, isNotConfigured } from "./updater";

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

export async function checkForUpdatesFromPalette(): Promise<void> {
  const id = toast.loading(t("updates.checking"));
  try {
    const update = await checkForUpdate();
    if (!update) {
      toast.success(t("updates.latest"), { id });
      return;
    }
    if (isInstalled(update, useUpdateStore.getState().installedVersion)) {
      // Installed in this run already: what is missing is the restart.
      toast.info(t("updates.installedWaiting", { version: update.version }), {
        id,
        duration: Infinity,
        action: { label: t("updates.restartNow"), onClick: () => void installUpdate(update) },
      });
      return;
    }
    toast.info(t("updates.available", { version: update.version }), {
      id,
      description: update.body || t("updates.defaultNotes"),
      duration: Infinity,
      action: { label: t("updates.installRestart"), onClick: () => void installUpdate(update) },
    });
  } catch (err) {
    if (isNotConfigured(err)) toast.info(NOT_CONFIGURED, { id });
    else toast.error(failureText(err, t("updates.checkFailed")), { id });
  }
}
