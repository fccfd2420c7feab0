// Installing an update under one toast, the same wherever the user starts it.
import { toast } from "sonner";
import { i18n } from "@/i18n";
import { failureText, restartApp, type AvailableUpdate } from "./updater";

const t = (key: string) => i18n.t(key);

/** True when the update was installed and the restart asked for. */
export async function installUpdate(update: AvailableUpdate): Promise<boolean> {
  const id = toast.loading(t("updates.downloading"));
  try {
    await update.downloadAndInstall();
  } catch (err) {
    toast.error(t("updates.failed"), { id, description: failureText(err, String(err)) });
    return false;
  }
  toast.success(t("updates.installed"), { id });
  try {
    await restartApp();
  } catch (err) {
    // Installed, but this run goes on: the next start is the new version.
    toast.error(t("updates.failed"), { id, description: failureText(err, String(err)) });
    return false;
  }
  return true;
}
