import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { useBridgeEvent } from "@/bridge/useBridgeEvent";
import { startEnabledScripts } from "@/api/sync";
import { router } from "./router";

export const PANIC_TOAST_ID = "panic-stop";

/** Tells the user that the core stopped everything; one notice however often it comes. */
export function PanicStopListener() {
  const { t } = useTranslation();
  useBridgeEvent("panic-stop-triggered", () => {
    toast.warning(t("panic.message"), {
      id: PANIC_TOAST_ID,
      duration: Infinity,
      // The long message reads on its own lines; the two buttons go below it.
      classNames: {
        toast: "!flex-wrap !gap-y-3",
        content: "!basis-[calc(100%-2.5rem)]",
        cancelButton: "!ml-auto",
        actionButton: "!ml-2",
      },
      action: {
        label: t("panic.resumeAll"),
        onClick: () => {
          startEnabledScripts().catch((err: unknown) => console.error("resume scripts:", err));
        },
      },
      cancel: {
        label: t("panic.goToSettings"),
        onClick: () => void router.navigate("/settings"),
      },
    });
  });
  return null;
}
