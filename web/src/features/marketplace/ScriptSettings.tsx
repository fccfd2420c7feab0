// Where a script came from and where it went on the marketplace, on its overview tab; and the
// marketplace control of the script's header.
import * as Popover from "@radix-ui/react-popover";
import { AlertTriangle, ChevronDown, Download, Link2, Loader2, Store, Upload } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router";
import { toast } from "sonner";
import { useQueryClient } from "@tanstack/react-query";
import { useMarketplaceItem, useUpdateFromMarketplace } from "@/api/marketplace";
import { scriptKeys, scriptsService, type ScriptRecord } from "@/api/scripts";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Tooltip } from "@/components/ui/tooltip";
import { errorText } from "@/features/scripts/errors";
import { followUpdatedScript } from "@/features/scripts/followUpdate";
import { EditMarketplaceItemDialog } from "./EditMarketplaceItemDialog";
import { Badge } from "./parts";
import { PublishScriptDialog } from "./PublishScriptDialog";
import { isMarketplaceUpdateAvailable } from "./semver";
import { UpdateMarketplaceVersionDialog } from "./UpdateMarketplaceVersionDialog";

const itemPath = (id: string) => `/marketplace/${encodeURIComponent(id)}`;

export function ScriptSettings({ script }: { script: ScriptRecord }) {
  const { t } = useTranslation();
  const imported = script.imported_marketplace_item_id;
  const published = script.published_marketplace_item_id;
  if (!imported && !published) return null;
  return (
    <section data-testid="script-marketplace" className="space-y-2 rounded-lg border p-4 text-sm">
      {imported && <ImportedScriptInfo script={script} itemId={imported} />}
      {published && (
        <p className="flex flex-wrap items-center gap-2">
          <Badge tone="primary">{t("marketplace.scriptInfo.published")}</Badge>
          <span className="text-muted-foreground">{t("marketplace.scriptInfo.available")}</span>
          <Link to={itemPath(published)} className="font-medium text-primary hover:underline">
            {t("marketplace.scriptInfo.viewItem")}
          </Link>
        </p>
      )}
    </section>
  );
}

function ImportedScriptInfo({ script, itemId }: { script: ScriptRecord; itemId: string }) {
  const { t } = useTranslation();
  const item = useMarketplaceItem(itemId);
  const update = useUpdateFromMarketplace();
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const current = script.imported_marketplace_version ?? null;
  const latest = item.data?.latest_version ?? null;
  const updatable =
    !!current && !!latest?.version && isMarketplaceUpdateAvailable(current, latest.version);
  const updating = busy || update.isPending;

  /** The record as the service now holds it: its answer, else the list read anew. */
  const updatedRecord = async (answer: unknown): Promise<ScriptRecord | undefined> => {
    const record = answer as Partial<ScriptRecord> | null;
    if (record?.id === script.id && (typeof record.body === "string" || record.body === null))
      return record as ScriptRecord;
    const list = await queryClient.fetchQuery({
      queryKey: scriptKeys.all,
      queryFn: () => scriptsService.getScripts(),
      staleTime: 0,
    });
    return list.find((s) => s.id === script.id);
  };

  const run = async () => {
    if (!latest || updating) return;
    const version = latest.version;
    setBusy(true);
    try {
      let answer: unknown;
      try {
        answer = await update.mutateAsync({ scriptId: script.id, version });
      } catch (err) {
        toast.error(errorText(err, t("marketplace.scriptInfo.updateFailed")));
        return;
      }
      // The running script follows the new version, as after a save.
      try {
        const updated = await updatedRecord(answer);
        if (updated === undefined) throw new Error(t("marketplace.scriptInfo.scriptGone"));
        await followUpdatedScript(updated, {
          enabled: script.enabled === true,
          stateReset: latest.requires_state_wipe === true,
        });
      } catch (err) {
        toast.error(
          t("marketplace.scriptInfo.restartFailed", { version, msg: errorText(err, String(err)) }),
        );
        return;
      }
      toast.success(t("marketplace.scriptInfo.updated", { version }));
    } finally {
      setBusy(false);
      setConfirming(false);
    }
  };

  return (
    <>
      <p className="flex flex-wrap items-center gap-1.5">
        <Link2 aria-hidden className="size-4 text-muted-foreground" />
        <span>{t("marketplace.scriptInfo.importedFrom")}</span>
        {current && (
          <span className="font-mono text-xs text-muted-foreground">
            {t("marketplace.scriptInfo.version", { version: current })}
          </span>
        )}
        <Link to={itemPath(itemId)} className="ml-1 font-medium text-primary hover:underline">
          {t("marketplace.scriptInfo.viewItem")}
        </Link>
      </p>
      {updatable && latest && (
        <div
          role="status"
          className="flex flex-wrap items-center gap-2 rounded-md border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-amber-800 dark:text-amber-200"
        >
          <Download aria-hidden className="size-4 shrink-0" />
          <span className="min-w-0 flex-1">
            {t("marketplace.scriptInfo.newer")}
            <span className="font-mono">v{current}</span>
            {" · "}
            {t("marketplace.scriptInfo.latestIs")}
            <span className="font-mono">v{latest.version}</span>
          </span>
          <Button
            size="sm"
            disabled={updating}
            onClick={() => (latest.requires_state_wipe ? setConfirming(true) : void run())}
          >
            {updating && <Loader2 className="animate-spin" />}
            {updating ? t("marketplace.scriptInfo.updating") : t("marketplace.scriptInfo.update")}
          </Button>
        </div>
      )}
      <Dialog open={confirming} onOpenChange={setConfirming}>
        <DialogContent
          title={t("marketplace.scriptInfo.wipeTitle")}
          description={
            <span className="flex gap-2">
              <AlertTriangle aria-hidden className="mt-0.5 size-4 shrink-0 text-amber-500" />
              {t("marketplace.scriptInfo.wipeText", { version: latest?.version ?? "" })}
            </span>
          }
          footer={
            <>
              <Button variant="outline" onClick={() => setConfirming(false)}>
                {t("marketplace.cancel")}
              </Button>
              <Button variant="destructive" disabled={updating} onClick={() => void run()}>
                {t("marketplace.scriptInfo.updateAnyway")}
              </Button>
            </>
          }
        />
      </Dialog>
    </>
  );
}

type OpenDialog = "publish" | "push" | "edit" | null;

/** Publish for a script of one's own; the listing's menu once published; nothing if imported. */
export function ScriptMarketplaceControl({ script }: { script: ScriptRecord }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [menu, setMenu] = useState(false);
  const published = script.published_marketplace_item_id;
  const setOpen = (which: OpenDialog) => (open: boolean) => setDialog(open ? which : null);

  if (!published) {
    if (script.imported_marketplace_item_id) return null;
    return (
      <>
        <Tooltip content={t("marketplace.scriptInfo.publishButton")}>
          <Button
            size="icon"
            variant="ghost"
            aria-label={t("marketplace.scriptInfo.publishButton")}
            onClick={() => setDialog("publish")}
          >
            <Upload />
          </Button>
        </Tooltip>
        <PublishScriptDialog
          scriptId={script.id}
          scriptName={script.name ?? ""}
          open={dialog === "publish"}
          onOpenChange={setOpen("publish")}
        />
      </>
    );
  }
  const entry = (label: string, onSelect: () => void) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        setMenu(false);
        onSelect();
      }}
      className="flex w-full items-center rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent"
    >
      {label}
    </button>
  );
  return (
    <>
      <Popover.Root open={menu} onOpenChange={setMenu}>
        <Popover.Trigger asChild>
          <Button size="sm" variant="ghost" aria-haspopup="menu">
            <Store />
            {t("marketplace.scriptInfo.menu")}
            <ChevronDown className="size-3.5" />
          </Button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            role="menu"
            align="end"
            sideOffset={6}
            className="z-50 min-w-44 rounded-md border bg-popover p-1 text-popover-foreground shadow-lg"
          >
            {entry(t("marketplace.scriptInfo.pushVersion"), () => setDialog("push"))}
            {entry(t("marketplace.scriptInfo.editListing"), () => setDialog("edit"))}
            {entry(
              t("marketplace.scriptInfo.viewOnMarketplace"),
              () => void navigate(itemPath(published)),
            )}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <UpdateMarketplaceVersionDialog
        scriptId={script.id}
        itemId={published}
        open={dialog === "push"}
        onOpenChange={setOpen("push")}
      />
      <EditMarketplaceItemDialog
        itemId={published}
        open={dialog === "edit"}
        onOpenChange={setOpen("edit")}
      />
    </>
  );
}
