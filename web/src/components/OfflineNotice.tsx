import { CloudOff, Loader2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { retryService, useServiceStatus } from "@/api/serviceStatus";
import { Button } from "@/components/ui/button";

/**
 * The one message of the offline state, above every page: the pages beneath show what the
 * cache holds and keep their writes off until the service answers again.
 */
export function OfflineNotice() {
  const { t } = useTranslation();
  const reachable = useServiceStatus((s) => s.reachable);
  const probing = useServiceStatus((s) => s.probing);
  if (reachable) return null;
  return (
    <div
      role="status"
      data-testid="offline-notice"
      className="flex shrink-0 items-center gap-3 border-b bg-amber-500/10 px-4 py-1.5 text-xs text-foreground"
    >
      <CloudOff className="size-4 shrink-0 text-amber-600 dark:text-amber-400" aria-hidden />
      <p className="min-w-0 flex-1">{t("offline.message")}</p>
      <Button
        size="sm"
        variant="outline"
        className="h-6 px-2 text-xs"
        disabled={probing}
        onClick={() => void retryService()}
      >
        {probing && <Loader2 className="animate-spin" />}
        {probing ? t("offline.retrying") : t("offline.retry")}
      </Button>
    </div>
  );
}
