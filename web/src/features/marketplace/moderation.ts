import type { TFunction } from "i18next";
import type { Moderation } from "@/api/marketplace";

/** The toast after a publish or a new version: the first moderation outcome that applies. */
export function moderationMessage(
  moderation: Moderation | null | undefined,
  fallback: string,
  t: TFunction,
): string {
  if (moderation?.scan_failed) return t("marketplace.moderation.scanFailed");
  if (moderation?.internal_hidden) return t("marketplace.moderation.hidden");
  if (moderation?.internal_needs_review) return t("marketplace.moderation.needsReview");
  return fallback;
}
