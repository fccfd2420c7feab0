// The marketplace line under a script's name in the scripts list: where it came from, whether
// a newer version waits, and how its own listing stands.
import { Download, Store } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useMarketplaceItem } from "@/api/marketplace";
import type { ScriptRecord } from "@/api/scripts";
import { Tooltip } from "@/components/ui/tooltip";
import { Badge } from "./parts";
import { isMarketplaceUpdateAvailable } from "./semver";

export function ScriptMarkers({ script }: { script: ScriptRecord }) {
  const imported = script.imported_marketplace_item_id;
  const published = script.published_marketplace_item_id;
  if (!imported && !published) return null;
  return (
    <span className="mt-0.5 flex items-center gap-1.5 text-[11px] text-muted-foreground">
      {imported && (
        <ImportedMarker itemId={imported} version={script.imported_marketplace_version} />
      )}
      {imported && published && <span aria-hidden>·</span>}
      {published && <PublishedMarker itemId={published} />}
    </span>
  );
}

function ImportedMarker({ itemId, version }: { itemId: string; version?: string | null }) {
  const { t } = useTranslation();
  const latest = useMarketplaceItem(itemId).data?.latest_version?.version;
  const update = !!version && !!latest && isMarketplaceUpdateAvailable(version, latest);
  return (
    <>
      <Tooltip content={t("marketplace.markers.imported")}>
        <Download aria-label={t("marketplace.markers.imported")} className="size-3" />
      </Tooltip>
      <span className="font-mono">
        {version ? `v${version}` : t("marketplace.markers.noVersion")}
      </span>
      {update && (
        <Tooltip content={t("marketplace.markers.updateText")}>
          <span>
            <Badge tone="amber" className="px-1.5 py-0 text-[10px]">
              {t("marketplace.scriptInfo.update")}
            </Badge>
          </span>
        </Tooltip>
      )}
    </>
  );
}

function PublishedMarker({ itemId }: { itemId: string }) {
  const { t } = useTranslation();
  const item = useMarketplaceItem(itemId);
  const latest = item.data?.latest_version?.version;
  const unlisted = item.data?.visible === false;
  const moderated = item.data?.internal_hidden === true;
  const hiddenText =
    moderated && unlisted
      ? t("marketplace.markers.hiddenBoth")
      : moderated
        ? t("marketplace.markers.hiddenModeration")
        : unlisted
          ? t("marketplace.markers.hiddenUnlisted")
          : t("marketplace.markers.hiddenOther");
  return (
    <>
      <Tooltip content={t("marketplace.markers.published")}>
        <Store aria-label={t("marketplace.markers.published")} className="size-3" />
      </Tooltip>
      <span className="font-mono">
        {item.isPending ? "…" : latest ? `v${latest}` : t("marketplace.markers.noVersion")}
      </span>
      {(unlisted || moderated) && (
        <Tooltip content={hiddenText}>
          <span>
            <Badge tone={moderated ? "red" : "muted"} className="px-1.5 py-0 text-[10px]">
              {t("marketplace.markers.hidden")}
            </Badge>
          </span>
        </Tooltip>
      )}
    </>
  );
}
