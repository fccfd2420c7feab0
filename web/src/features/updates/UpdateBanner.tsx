import { Download, Loader2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { useUpdateActions } from "./useUpdateActions";

/** The settings page's notice of a known update, with its install button. */
export function UpdateBanner() {
  const { t } = useTranslation();
  const { availableUpdate, installing, handleInstall } = useUpdateActions();
  if (!availableUpdate) return null;
  return (
    <div
      role="status"
      data-testid="update-banner"
      className="flex items-center gap-4 rounded-lg border border-destructive/30 bg-destructive/10 px-4 py-3"
    >
      <div className="min-w-0 flex-1 space-y-0.5">
        <div className="flex items-center gap-2 text-sm font-medium">
          <span aria-hidden className="size-2 shrink-0 rounded-full bg-destructive" />
          {t("settings.updateAvailable", { version: availableUpdate.version })}
        </div>
        {availableUpdate.body && (
          <p className="line-clamp-2 whitespace-pre-line pl-4 text-xs text-muted-foreground">
            {availableUpdate.body}
          </p>
        )}
      </div>
      <Button size="sm" disabled={installing} onClick={() => void handleInstall()}>
        {installing ? <Loader2 className="animate-spin" /> : <Download />}
        {installing ? t("settings.installing") : t("settings.installRestart")}
      </Button>
    </div>
  );
}
