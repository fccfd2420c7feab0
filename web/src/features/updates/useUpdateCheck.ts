// The check at start and then every hour, with one notice per run.
import { useEffect } from "react";
import { toast } from "sonner";
import { useAuthStore, whenSignInKnown } from "@/features/auth/authStore";
import { i18n } from "@/i18n";
import { useUpdateStore } from "@/stores/update";
import { installUpdate } from "./install";
import { checkForUpdate, type AvailableUpdate } from "./updater";

export const CHECK_INTERVAL_MS = 3_600_000;
const NOTICE_DURATION_MS = 10_000;

let noticeShown = false;

/** Tests start a fresh run. */
export function resetUpdateNotice(): void {
  noticeShown = false;
}

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

async function checkOnce(): Promise<void> {
  const update = await checkForUpdate();
  if (!update) return;
  useUpdateStore.getState().setAvailableUpdate(update);
  if (noticeShown) return;
  noticeShown = true;
  // At start the check may answer before the kept sign-in is restored: the button's label,
  // and what it does, wait for the sign-in to be known.
  whenSignInKnown(() => showNotice(update));
}

function showNotice(update: AvailableUpdate): void {
  const signedIn = useAuthStore.getState().isLoggedIn;
  toast.info(t("updates.available", { version: update.version }), {
    description: update.body || t("updates.defaultNotes"),
    duration: NOTICE_DURATION_MS,
    action: {
      label: signedIn ? t("updates.viewInSettings") : t("updates.installNow"),
      // The button does what its label says.
      onClick: () => {
        if (signedIn) window.location.hash = "/settings";
        else void installUpdate(update);
      },
    },
  });
}

export function useUpdateCheck(): void {
  useEffect(() => {
    let running = false;
    const run = () => {
      if (running) return;
      running = true;
      // A failed periodic check says nothing; the next one runs as planned.
      checkOnce()
        .catch(() => {})
        .finally(() => {
          running = false;
        });
    };
    run();
    const timer = window.setInterval(run, CHECK_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, []);
}

/** Mounted once by the application. */
export function UpdateCheck(): null {
  useUpdateCheck();
  return null;
}
