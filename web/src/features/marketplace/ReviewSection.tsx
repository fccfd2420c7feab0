// The reviews of an item: the list, its pages, and the form to write one.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { useMarketplaceReviews, useSubmitReview, type MarketplaceItem } from "@/api/marketplace";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { useAuthStore } from "@/features/auth/authStore";
import { errorText } from "@/features/scripts/errors";
import { Pager, RatingStar, Spinner, StarRatingInput, textareaClass } from "./parts";

export function ReviewSection({ item }: { item: MarketplaceItem }) {
  const { t } = useTranslation();
  const userId = useAuthStore((s) => s.user?.id);
  const own = !!item.user_id && item.user_id === userId;
  const [page, setPage] = useState(1);
  const reviews = useMarketplaceReviews(item.id, page);
  const submit = useSubmitReview(item.id);
  const mine = item.my_review ?? null;
  const [writing, setWriting] = useState(false);
  const [rating, setRating] = useState(5);
  const [body, setBody] = useState("");
  const count = reviews.data?.pagination.total_count ?? item.total_reviews;

  // A user who reviewed already edits that review (the service keeps one a user).
  const startWriting = () => {
    setRating(mine?.rating ?? 5);
    setBody(mine?.body ?? "");
    setWriting(true);
  };
  const send = () =>
    submit.mutate(
      { rating, body },
      {
        onSuccess: () => {
          setWriting(false);
          setBody("");
          setRating(5);
          setPage(1);
          toast.success(t("marketplace.reviewed"));
        },
        onError: (err) => {
          toast.error(errorText(err, t("marketplace.reviewFailed")));
        },
      },
    );

  const toggle = (
    <Button
      variant="outline"
      size="sm"
      disabled={own}
      onClick={() => (writing ? setWriting(false) : startWriting())}
    >
      {writing
        ? t("marketplace.cancel")
        : mine
          ? t("marketplace.editReview")
          : t("marketplace.writeReview")}
    </Button>
  );
  const list = reviews.data?.items ?? [];
  return (
    <section aria-labelledby="reviews-heading" className="space-y-3">
      <div className="flex items-center justify-between">
        <h2 id="reviews-heading" className="text-sm font-semibold">
          {t("marketplace.reviews")}
          {count > 0 && (
            <span className="ml-1 font-normal text-muted-foreground">
              {t("marketplace.reviewCount", { count })}
            </span>
          )}
        </h2>
        {own ? (
          <Tooltip content={t("marketplace.ownListing")}>
            <span tabIndex={0}>{toggle}</span>
          </Tooltip>
        ) : (
          toggle
        )}
      </div>
      {writing && (
        <div className="space-y-3 rounded-lg border bg-muted/30 p-4">
          <div className="flex items-center gap-2">
            <span id="review-rating" className="text-sm font-medium">
              {t("marketplace.rating")}
            </span>
            <StarRatingInput labelledBy="review-rating" value={rating} onChange={setRating} />
          </div>
          <textarea
            aria-label={t("marketplace.reviewPlaceholder")}
            rows={3}
            value={body}
            onChange={(e) => setBody(e.target.value)}
            placeholder={t("marketplace.reviewPlaceholder")}
            className={textareaClass}
          />
          <div className="flex justify-end">
            <Button size="sm" disabled={submit.isPending || body.trim() === ""} onClick={send}>
              {submit.isPending ? t("marketplace.submitting") : t("marketplace.submit")}
            </Button>
          </div>
        </div>
      )}
      {reviews.isPending ? (
        <Spinner label={t("marketplace.loadingReviews")} />
      ) : list.length === 0 ? (
        !writing && (
          <p className="rounded-lg border border-dashed px-4 py-6 text-center text-sm text-muted-foreground">
            {own ? t("marketplace.noReviewsOwn") : t("marketplace.noReviews")}
          </p>
        )
      ) : (
        <ul className="divide-y rounded-lg border">
          {list.map((r) => (
            <li key={r.id} className="space-y-1 px-4 py-3">
              <div className="flex items-center gap-2 text-sm">
                <span className="font-medium">{r.user?.name || t("marketplace.anonymous")}</span>
                <span className="inline-flex items-center gap-0.5 text-xs text-muted-foreground">
                  <RatingStar className="size-3" />
                  {r.rating}
                </span>
              </div>
              <p className="text-sm whitespace-pre-wrap text-foreground/85">{r.body}</p>
            </li>
          ))}
        </ul>
      )}
      {reviews.data && <Pager pagination={reviews.data.pagination} onPage={setPage} />}
    </section>
  );
}
