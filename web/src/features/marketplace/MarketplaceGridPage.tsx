// The grid of marketplace items for the list pane's search, filters, sort and page.
import { Download } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Link } from "react-router";
import { useMarketplaceItems, type MarketplaceItem } from "@/api/marketplace";
import { EmptyState, illustrationLine } from "@/components/EmptyState";
import { Button } from "@/components/ui/button";
import { formatDownloads, formatRating, timeAgo } from "./format";
import { useMarketplaceOutlet } from "./MarketplacePage";
import { Avatar, Badge, Pager, RatingStar, Spinner } from "./parts";
import { useMarketplaceImage } from "@/api/marketplaceImages";

export function MarketplaceGridPage() {
  const { t } = useTranslation();
  const { query, setPage } = useMarketplaceOutlet();
  const items = useMarketplaceItems(query);

  if (items.isPending) return <Spinner label={t("marketplace.loadingItems")} />;
  if (items.isError)
    return (
      <LoadFailed
        title={t("marketplace.loadFailed")}
        text={t("marketplace.loadFailedText")}
        onRetry={() => void items.refetch()}
      />
    );
  const { items: list, pagination } = items.data;
  if (list.length === 0)
    return (
      <EmptyState
        illustration={<MarketIllustration />}
        title={t("marketplace.noItems")}
        description={t("marketplace.noItemsText")}
      />
    );
  return (
    <div className="p-6">
      <ul
        aria-label={t("marketplace.title")}
        className="grid grid-cols-[repeat(auto-fill,minmax(15rem,1fr))] gap-4"
      >
        {list.map((item, i) => (
          <li key={item.id} className="qv-market-card" style={{ animationDelay: `${i * 0.03}s` }}>
            <ItemCard item={item} />
          </li>
        ))}
      </ul>
      <Pager pagination={pagination} onPage={setPage} />
    </div>
  );
}

function ItemCard({ item }: { item: MarketplaceItem }) {
  const { t } = useTranslation();
  const image = useMarketplaceImage(item.cover_image_url || item.detail_image_url);
  return (
    <Link
      to={`/marketplace/${encodeURIComponent(item.id)}`}
      data-testid="marketplace-card"
      className="group flex h-full flex-col overflow-hidden rounded-xl border bg-card text-card-foreground shadow-xs transition-[border-color,box-shadow] hover:border-primary/40 hover:shadow-md"
    >
      {image && <img src={image} alt="" className="aspect-video w-full border-b object-cover" />}
      <div className="flex flex-1 flex-col gap-2 p-3.5">
        <h3 className="line-clamp-1 text-sm font-semibold group-hover:text-primary">{item.name}</h3>
        {item.card_description && (
          <p className="line-clamp-2 text-xs leading-relaxed text-muted-foreground">
            {item.card_description}
          </p>
        )}
        {item.user?.name && (
          <div className="flex items-center gap-1.5 text-xs text-foreground/80">
            <Avatar user={item.user} />
            <span className="truncate">{item.user.name}</span>
          </div>
        )}
        <div className="mt-auto flex flex-wrap items-center gap-x-3 gap-y-1 pt-1 text-xs text-muted-foreground">
          {item.total_reviews > 0 && (
            <span className="inline-flex items-center gap-1 font-medium text-foreground/80">
              <RatingStar />
              {formatRating(item.average_rating)}
            </span>
          )}
          <span className="inline-flex items-center gap-1">
            <Download aria-hidden className="size-3.5" />
            {t("marketplace.downloads", { formatted: formatDownloads(item.downloads) })}
          </span>
          <span>{timeAgo(item.updated_at)}</span>
        </div>
        {item.categories.length > 0 && (
          <div className="flex flex-wrap gap-1">
            {item.categories.map((c) => (
              <Badge key={c}>{c}</Badge>
            ))}
          </div>
        )}
      </div>
    </Link>
  );
}

/** A read that failed: what went wrong and "Try again". */
export function LoadFailed({
  title,
  text,
  onRetry,
}: {
  title: string;
  text: string;
  onRetry: () => void;
}) {
  const { t } = useTranslation();
  return (
    <EmptyState
      illustration={<MarketIllustration />}
      title={title}
      description={text}
      action={
        <Button variant="outline" onClick={onRetry}>
          {t("marketplace.tryAgain")}
        </Button>
      }
    />
  );
}

export function MarketIllustration() {
  return (
    <svg viewBox="0 0 96 96" className="size-24">
      <path d="M18 34l6-14h48l6 14" {...illustrationLine} />
      <path
        d="M18 34h60v6a10 10 0 0 1-20 0 10 10 0 0 1-20 0 10 10 0 0 1-20 0z"
        {...illustrationLine}
      />
      <path d="M24 50v26h48V50M42 76V62h12v14" {...illustrationLine} />
    </svg>
  );
}
