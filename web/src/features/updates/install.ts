// Installing an update under one toast, the same wherever the user starts it.
import { toast } from "sonner";
import { i18n } from "@/i18n";
import { useUpdateStore } from "@/stores/update";
import { failureText, restartApp, type AvailableUpdate } from "./updater";

const t = (key: string) => i18n.t(key);

/** Whether this run already installed the update and only its restart is missing. */
export const isInstalled = (update: AvailableUpdate, installedVersion: string | null) =>
  installedVersion === update.version;

/**
 * True when the update was installed and the restart asked for. An update this run already
 * installed is not downloaded again: only the restart is tried again.
 */
export async function installUpdate(update: AvailableUpdate): Promise<boolean> {
  const installed = isInstalled(update, useUpdateStore.getState().installedVersion);
  const id = toast.loading(t(installed ? "updates.installed" : "updates.downloading"));
  if (!installed) {
    try {
      await update.downloadAndInstall();
    } catch (err) {
      toast.error(t("updates.failed"), { id, description: failureText(err, String(err)) });
      return false;
    }
    toast.success(t("updates.installed"), { id });
  }
  try {
    await restartApp();
  } catch (err) {
    // Installed, but this run goes on: the next start is the new version.
    useUpdateStore.getState().setInstalledVersion(update.version);
    toast.error(t("updates.restartFailed"), { id, description: failureText(err, String(err)) });
    return false;
  }
  return true;
}
