// The settings page's update check and install.
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { i18n } from "@/i18n";
import { useUpdateStore } from "@/stores/update";
import { installUpdate, isInstalled } from "./install";
import { NOT_CONFIGURED, checkForUpdate, failureText, isNotConfigured } from "./updater";

export const UP_TO_DATE_MS = 3000;

export function useUpdateActions() {
  const availableUpdate = useUpdateStore((s) => s.availableUpdate);
  const installedVersion = useUpdateStore((s) => s.installedVersion);
  /** The known update is installed already and waits for a restart. */
  const restartPending = !!availableUpdate && isInstalled(availableUpdate, installedVersion);
  const [installing, setInstalling] = useState(false);
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const handleInstall = async () => {
    if (!availableUpdate) return;
    setInstalling(true);
    // On success the application restarts; the flag stays until then.
    if (!(await installUpdate(availableUpdate))) setInstalling(false);
  };

  const handleCheckNow = async () => {
    setChecking(true);
    setUpToDate(false);
    window.clearTimeout(timer.current);
    try {
      const update = await checkForUpdate();
      if (update) {
        useUpdateStore.getState().setAvailableUpdate(update);
      } else {
        setUpToDate(true);
        timer.current = window.setTimeout(() => setUpToDate(false), UP_TO_DATE_MS);
      }
    } catch (err) {
      if (isNotConfigured(err)) toast.info(NOT_CONFIGURED);
      else toast.error(failureText(err, i18n.t("updates.checkFailed")));
    } finally {
      setChecking(false);
    }
  };

  return {
    availableUpdate,
    restartPending,
    installing,
    checking,
    upToDate,
    handleInstall,
    handleCheckNow,
  };
}
