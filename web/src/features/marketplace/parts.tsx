// Small pieces the marketplace pages share: badges, the author's picture, the pager.
import { Loader2, Star } from "lucide-react";
import { useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { MarketplaceUser, Pagination } from "@/api/marketplace";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/cn";

export function Badge({
  children,
  tone = "muted",
  className,
}: {
  children: ReactNode;
  tone?: "muted" | "outline" | "primary" | "amber" | "red";
  className?: string;
}) {
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px] leading-4 font-medium whitespace-nowrap",
        tone === "muted" && "bg-muted text-muted-foreground",
        tone === "outline" && "border text-foreground/80",
        tone === "primary" && "bg-primary/12 text-primary",
        tone === "amber" && "bg-amber-500/15 text-amber-700 dark:text-amber-300",
        tone === "red" && "bg-red-500/15 text-red-700 dark:text-red-300",
        className,
      )}
    >
      {children}
    </span>
  );
}

/** The author's picture, else the first letter of the name in capitals. */
export function Avatar({ user, size = "sm" }: { user: MarketplaceUser; size?: "sm" | "md" }) {
  const box = size === "sm" ? "size-5 text-[10px]" : "size-7 text-xs";
  if (user.profile_picture_url)
    return (
      <img
        src={user.profile_picture_url}
        alt=""
        className={cn(box, "shrink-0 rounded-full object-cover")}
      />
    );
  return (
    <span
      aria-hidden
      className={cn(
        box,
        "grid shrink-0 place-items-center rounded-full bg-primary/15 font-semibold text-primary",
      )}
    >
      {(user.name ?? "").charAt(0).toUpperCase()}
    </span>
  );
}

export function RatingStar({ className }: { className?: string }) {
  return <Star aria-hidden className={cn("size-3.5 fill-amber-400 text-amber-400", className)} />;
}

/**
 * The rating of a review as five stars: a radio group, so the arrow keys move the choice and
 * each star says its number to a screen reader.
 */
export function StarRatingInput({
  value,
  onChange,
  labelledBy,
}: {
  value: number;
  onChange: (rating: number) => void;
  labelledBy: string;
}) {
  const { t } = useTranslation();
  const [hover, setHover] = useState<number | null>(null);
  const shown = hover ?? value;
  const move = (e: KeyboardEvent<HTMLDivElement>) => {
    const step =
      e.key === "ArrowRight" || e.key === "ArrowUp"
        ? 1
        : e.key === "ArrowLeft" || e.key === "ArrowDown"
          ? -1
          : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = Math.min(5, Math.max(1, value + step));
    onChange(next);
    e.currentTarget.querySelector<HTMLElement>(`[data-star="${next}"]`)?.focus();
  };
  return (
    <div
      role="radiogroup"
      aria-labelledby={labelledBy}
      className="flex items-center"
      onKeyDown={move}
      onMouseLeave={() => setHover(null)}
    >
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          role="radio"
          data-star={n}
          aria-checked={n === value}
          aria-label={t("marketplace.stars", { count: n })}
          tabIndex={n === value ? 0 : -1}
          onClick={() => onChange(n)}
          onMouseEnter={() => setHover(n)}
          className="rounded-sm p-0.5 focus-visible:outline-2 focus-visible:outline-ring"
        >
          <Star
            aria-hidden
            className={cn(
              "size-5 transition-colors",
              n <= shown ? "fill-amber-400 text-amber-400" : "text-muted-foreground/50",
            )}
          />
        </button>
      ))}
    </div>
  );
}

export function Spinner({ label }: { label: string }) {
  return (
    <div role="status" aria-label={label} className="grid place-items-center py-16">
      <Loader2 className="size-6 animate-spin text-muted-foreground" />
    </div>
  );
}

/** "Previous", "Page C of T", "Next": only with more than one page. */
export function Pager({
  pagination,
  onPage,
}: {
  pagination: Pagination;
  onPage: (page: number) => void;
}) {
  const { t } = useTranslation();
  const { current_page: current, total_pages: total } = pagination;
  if (total <= 1) return null;
  return (
    <nav className="flex items-center justify-center gap-3 py-4">
      <Button
        variant="outline"
        size="sm"
        disabled={current <= 1}
        onClick={() => onPage(current - 1)}
      >
        {t("marketplace.previous")}
      </Button>
      <span className="text-xs text-muted-foreground">
        {t("marketplace.pageOf", { current, total })}
      </span>
      <Button
        variant="outline"
        size="sm"
        disabled={current >= total}
        onClick={() => onPage(current + 1)}
      >
        {t("marketplace.next")}
      </Button>
    </nav>
  );
}

export const textareaClass =
  "w-full min-w-0 resize-y rounded-md border border-input bg-background px-2.5 py-2 text-sm placeholder:text-muted-foreground focus-visible:border-ring focus-visible:outline-2 focus-visible:outline-offset-0 focus-visible:outline-ring/40";

/** A dialog the caller opens and closes. */
export interface OpenProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}
