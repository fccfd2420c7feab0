// One marketplace item: its header, description, import, code, versions and reviews.
import { ArrowLeft, ChevronDown, Download, Flag, Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate, useParams } from "react-router";
import { toast } from "sonner";
import { ApiError } from "@/api/client";
import {
  useImportScript,
  useMarketplaceItem,
  useMarketplaceVersions,
  useReportItem,
  type MarketplaceItem,
  type MarketplaceVersion,
} from "@/api/marketplace";
import { useScripts, type ScriptRecord } from "@/api/scripts";
import { EmptyState } from "@/components/EmptyState";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Tooltip } from "@/components/ui/tooltip";
import { errorText } from "@/features/scripts/errors";
import { ProseMarkdown } from "@/lib/markdown";
import { cn } from "@/lib/cn";
import { useThemeStore } from "@/stores/theme";
import { CodePreview } from "./CodePreview";
import { formatDownloads, formatRating, timeAgo } from "./format";
import { LoadFailed, MarketIllustration } from "./MarketplaceGridPage";
import { Avatar, Badge, RatingStar, textareaClass, type OpenProps } from "./parts";
import { ReviewSection } from "./ReviewSection";
import { useMarketplaceImage } from "@/api/marketplaceImages";

const NO_SCRIPTS: ScriptRecord[] = [];

/** Whether one of the user's scripts came from this item at this version (both absent alike). */
export function importedAt(
  scripts: readonly ScriptRecord[],
  itemId: string,
  version: string | null | undefined,
): boolean {
  return scripts.some(
    (s) =>
      s.imported_marketplace_item_id === itemId &&
      (s.imported_marketplace_version ?? null) === (version ?? null),
  );
}

export function MarketplaceItemPage() {
  const { t } = useTranslation();
  const { id = "" } = useParams();
  const item = useMarketplaceItem(id);

  if (item.isPending) return <ItemPlaceholder />;
  if (item.isError && !(item.error instanceof ApiError && item.error.status === 404))
    return (
      <LoadFailed
        title={t("marketplace.itemLoadFailed")}
        text={t("marketplace.itemLoadFailedText")}
        onRetry={() => void item.refetch()}
      />
    );
  if (!item.data)
    return (
      <EmptyState
        illustration={<MarketIllustration />}
        title={t("marketplace.itemMissing")}
        description={t("marketplace.itemMissingText")}
        action={
          <Button variant="outline" asChild>
            <Link to="/marketplace">{t("marketplace.back")}</Link>
          </Button>
        }
      />
    );
  return <ItemView item={item.data} />;
}

function ItemPlaceholder() {
  return (
    <div aria-busy className="mx-auto max-w-4xl space-y-4 p-6">
      <div className="h-4 w-36 animate-pulse rounded bg-muted" />
      <div className="aspect-[16/5] animate-pulse rounded-xl bg-muted" />
      <div className="h-4 w-2/3 animate-pulse rounded bg-muted" />
      <div className="h-4 w-1/2 animate-pulse rounded bg-muted" />
      <div className="h-40 animate-pulse rounded-lg bg-muted" />
    </div>
  );
}

function useImport() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const importing = useImportScript();
  const run = (id: string, version?: string) =>
    importing.mutate(
      { id, ...(version === undefined ? {} : { version }) },
      {
        onSuccess: (script) => {
          toast.success(t("marketplace.imported"));
          void navigate(`/scripts?select=${encodeURIComponent(script.id)}`);
        },
        onError: (err) => {
          toast.error(errorText(err, t("marketplace.importFailed")));
        },
      },
    );
  const pendingVersion = importing.isPending ? (importing.variables?.version ?? "latest") : null;
  return { run, pendingVersion };
}

function ItemView({ item }: { item: MarketplaceItem }) {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.resolvedTheme);
  const scripts = useScripts().data ?? NO_SCRIPTS;
  const versions = useMarketplaceVersions(item.id).data ?? [];
  const imports = useImport();
  const [reporting, setReporting] = useState(false);
  const latest = item.latest_version?.version;
  const latestImported = importedAt(scripts, item.id, latest);
  const image = useMarketplaceImage(item.detail_image_url || item.cover_image_url);
  const author = item.user?.name;

  const stats = (
    <>
      <span className="inline-flex items-center gap-1">
        <Download aria-hidden className="size-3.5" />
        {t("marketplace.downloads", { formatted: formatDownloads(item.downloads) })}
      </span>
      <span>{t("marketplace.updated", { age: timeAgo(item.updated_at) })}</span>
    </>
  );
  const versionBadge = latest ? <Badge tone="primary">v{latest}</Badge> : null;

  const importButton = (
    <Button
      disabled={latestImported || imports.pendingVersion !== null}
      onClick={() => imports.run(item.id)}
    >
      {imports.pendingVersion === "latest" ? <Loader2 className="animate-spin" /> : <Download />}
      {imports.pendingVersion === "latest"
        ? t("marketplace.importing")
        : t("marketplace.importLatest")}
    </Button>
  );

  return (
    <article className="mx-auto max-w-4xl space-y-6 p-6">
      <Link
        to="/marketplace"
        className="inline-flex items-center gap-1.5 text-sm text-muted-foreground hover:text-foreground"
      >
        <ArrowLeft className="size-4" />
        {t("marketplace.back")}
      </Link>

      {image ? (
        <header className="relative aspect-video max-h-80 w-full overflow-hidden rounded-xl border">
          <img src={image} alt="" className="absolute inset-0 size-full object-cover" />
          <div className="absolute inset-0 bg-gradient-to-t from-black/80 via-black/30 to-transparent" />
          <div className="absolute inset-x-0 bottom-0 space-y-2 p-5 text-white">
            <div className="flex items-center gap-2">
              <h1 className="text-2xl font-semibold tracking-tight">{item.name}</h1>
              {latest && (
                <span className="rounded-full bg-white/20 px-2 py-0.5 text-[11px] font-medium backdrop-blur">
                  v{latest}
                </span>
              )}
            </div>
            <div className="flex flex-wrap items-center gap-x-4 gap-y-1 text-xs text-white/85">
              <span className="inline-flex items-center gap-1.5">
                {author && <Avatar user={item.user!} />}
                {author ?? t("marketplace.unknownPublisher")}
              </span>
              {stats}
            </div>
          </div>
        </header>
      ) : (
        <header className="space-y-2">
          <div className="flex items-center gap-2">
            <h1 className="text-2xl font-semibold tracking-tight">{item.name}</h1>
            {versionBadge}
          </div>
          <div className="flex flex-wrap items-center gap-x-4 gap-y-1 text-xs text-muted-foreground">
            <span className="inline-flex items-center gap-1.5 text-foreground/80">
              {author && <Avatar user={item.user!} />}
              {author ?? t("marketplace.unknown")}
            </span>
            {stats}
          </div>
        </header>
      )}

      <div className="flex flex-wrap items-center gap-2">
        {latestImported ? (
          <Tooltip content={t("marketplace.alreadyImported")}>
            <span tabIndex={0} data-testid="import-latest-wrap">
              {importButton}
            </span>
          </Tooltip>
        ) : (
          importButton
        )}
        <Button variant="outline" onClick={() => setReporting(true)}>
          <Flag />
          {t("marketplace.report")}
        </Button>
        {item.total_reviews > 0 && (
          <span className="ml-auto inline-flex items-center gap-1.5 text-sm">
            <RatingStar className="size-4" />
            <span className="font-semibold">{formatRating(item.average_rating)}</span>
            <span className="text-muted-foreground">
              {t("marketplace.ratingOf", { count: item.total_reviews })}
            </span>
          </span>
        )}
      </div>

      {(item.categories.length > 0 || item.tags.length > 0) && (
        <div className="flex flex-wrap gap-1.5">
          {item.categories.map((c) => (
            <Link key={`c-${c}`} to={`/marketplace?${new URLSearchParams({ categories: c })}`}>
              <Badge className="hover:bg-accent hover:text-foreground">{c}</Badge>
            </Link>
          ))}
          {item.tags.map((tag) => (
            <Link key={`t-${tag}`} to={`/marketplace?${new URLSearchParams({ tags: tag })}`}>
              <Badge tone="outline" className="hover:bg-accent">
                #{tag}
              </Badge>
            </Link>
          ))}
        </div>
      )}

      {item.description && (
        <section aria-label={t("marketplace.description")}>
          <ProseMarkdown content={item.description} theme={theme} />
        </section>
      )}

      {item.latest_version?.body != null && (
        <section className="space-y-2">
          <h2 className="text-sm font-semibold">{t("marketplace.codePreview")}</h2>
          <CodePreview code={item.latest_version.body} />
        </section>
      )}

      {versions.length > 1 && (
        <VersionHistory
          item={item}
          versions={versions}
          scripts={scripts}
          pendingVersion={imports.pendingVersion}
          onImport={(v) => imports.run(item.id, v)}
        />
      )}

      <ReviewSection item={item} />

      <ReportDialog itemId={item.id} open={reporting} onOpenChange={setReporting} />
    </article>
  );
}

function VersionHistory({
  item,
  versions,
  scripts,
  pendingVersion,
  onImport,
}: {
  item: MarketplaceItem;
  versions: MarketplaceVersion[];
  scripts: readonly ScriptRecord[];
  pendingVersion: string | null;
  onImport: (version: string) => void;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(true);
  const importable = item.source_type === "Script";
  return (
    <section className="rounded-lg border">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center gap-2 px-4 py-2.5 text-left text-sm"
      >
        <ChevronDown className={cn("size-4 transition-transform", !open && "-rotate-90")} />
        <span className="font-semibold">
          {t("marketplace.versionHistory", { count: versions.length })}
        </span>
        <span className="text-muted-foreground">
          {t("marketplace.latestVersion", { version: versions[0]!.version })}
        </span>
      </button>
      {open && (
        <ul className="divide-y border-t">
          {versions.map((v) => {
            const done = importedAt(scripts, item.id, v.version);
            const button = (
              <Button
                size="sm"
                variant="outline"
                disabled={done || pendingVersion !== null}
                onClick={() => onImport(v.version)}
              >
                {pendingVersion === v.version ? <Loader2 className="animate-spin" /> : <Download />}
                {t("marketplace.import")}
              </Button>
            );
            return (
              <li
                key={v.version}
                data-testid="version-row"
                className="flex items-center gap-3 px-4 py-2 text-sm"
              >
                <span className="font-mono text-xs font-medium">v{v.version}</span>
                {v.requires_state_wipe && <Badge tone="amber">{t("marketplace.stateWipe")}</Badge>}
                <span className="text-xs text-muted-foreground">{timeAgo(v.created_at)}</span>
                {importable && (
                  <span className="ml-auto">
                    {done ? (
                      <Tooltip content={t("marketplace.versionImported", { version: v.version })}>
                        <span tabIndex={0}>{button}</span>
                      </Tooltip>
                    ) : (
                      button
                    )}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function ReportDialog({ itemId, open, onOpenChange }: { itemId: string } & OpenProps) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const report = useReportItem(itemId);
  const send = () =>
    report.mutate(text.trim(), {
      onSuccess: () => {
        toast.success(t("marketplace.reported"));
        setText("");
        onOpenChange(false);
      },
      onError: (err) => {
        toast.error(errorText(err, t("marketplace.reportFailed")));
      },
    });
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        title={t("marketplace.reportTitle")}
        footer={
          <>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t("marketplace.cancel")}
            </Button>
            <Button
              variant="destructive"
              disabled={text.trim() === "" || report.isPending}
              onClick={send}
            >
              {report.isPending ? t("marketplace.submitting") : t("marketplace.submitReport")}
            </Button>
          </>
        }
      >
        <label className="block space-y-1.5">
          <span className="text-sm font-medium">{t("marketplace.reportReason")}</span>
          <textarea
            value={text}
            onChange={(e) => setText(e.target.value)}
            rows={4}
            placeholder={t("marketplace.reportPlaceholder")}
            className={textareaClass}
          />
        </label>
      </DialogContent>
    </Dialog>
  );
}
