// Publishing one of the user's scripts: the listing's texts, images, categories and tags.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import {
  useCategories,
  usePublishScript,
  useTags,
  useUploadMarketplaceCover,
  useUploadMarketplaceDetail,
  type Moderation,
} from "@/api/marketplace";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { errorText } from "@/features/scripts/errors";
import { toggled } from "./listState";
import {
  Chips,
  ImageSection,
  MAX_CATEGORIES,
  MAX_TAGS,
  TextSections,
  WIDE_DIALOG,
  textsValid,
  useChosenImage,
  type ListingTexts,
} from "./ListingFields";
import { moderationMessage } from "./moderation";
import type { OpenProps } from "./parts";

const EMPTY_TEXTS: ListingTexts = { title: "", blurb: "", description: "" };

/**
 * Once the service made the listing, the dialog keeps its id: a failed image upload is
 * retried alone, never by a second publish.
 */
interface Published {
  id: string;
  moderation: Moderation | null | undefined;
  coverDone: boolean;
  detailDone: boolean;
}

export function PublishScriptDialog({
  scriptId,
  open,
  onOpenChange,
}: { scriptId: string } & OpenProps) {
  const { t } = useTranslation();
  const categories = (useCategories().data ?? []).map((c) => c.name);
  const tags = (useTags().data ?? []).map((c) => c.name);
  const publish = usePublishScript();
  const uploadCover = useUploadMarketplaceCover();
  const uploadDetail = useUploadMarketplaceDetail();

  const [texts, setTexts] = useState(EMPTY_TEXTS);
  const [chosenCategories, setChosenCategories] = useState<string[]>([]);
  const [chosenTags, setChosenTags] = useState<string[]>([]);
  const [coverImage, setCover] = useChosenImage();
  const [detailImage, setDetail] = useChosenImage();
  const cover = coverImage?.file ?? null;
  const detail = detailImage?.file ?? null;
  const [published, setPublished] = useState<Published | null>(null);
  const [running, setRunning] = useState(false);
  const coverUrl = coverImage?.url ?? null;
  const detailUrl = detailImage?.url ?? null;

  const reset = () => {
    setTexts(EMPTY_TEXTS);
    setChosenCategories([]);
    setChosenTags([]);
    setCover(null);
    setDetail(null);
    setPublished(null);
  };
  const close = (next: boolean) => {
    if (!next) reset();
    onOpenChange(next);
  };

  const run = async () => {
    setRunning(true);
    let done = published;
    try {
      if (done === null) {
        const answer = await publish.mutateAsync({
          scriptId,
          fields: {
            title: texts.title,
            card_description: texts.blurb,
            description: texts.description,
            tags: chosenTags,
            categories: chosenCategories,
          },
        });
        done = {
          id: answer.id,
          moderation: answer.moderation,
          coverDone: false,
          detailDone: false,
        };
        setPublished(done);
      }
    } catch (err) {
      toast.error(errorText(err, t("marketplace.publish.failed")));
      setRunning(false);
      return;
    }
    try {
      if (cover && !done.coverDone) {
        await uploadCover.mutateAsync({ itemId: done.id, file: cover });
        done = { ...done, coverDone: true };
        setPublished(done);
      }
      if (detail && !done.detailDone) {
        await uploadDetail.mutateAsync({ itemId: done.id, file: detail });
        done = { ...done, detailDone: true };
        setPublished(done);
      }
    } catch (err) {
      // The listing stands; only the picture is missing, and a retry sends only the pictures.
      toast.error(t("marketplace.publish.imageFailed"), {
        description: errorText(err, "") || undefined,
      });
      // The listing's own outcome is told now: the user may close without a retry.
      const held = moderationMessage(done.moderation, "", t);
      if (held) toast.info(held);
      setRunning(false);
      return;
    }
    setRunning(false);
    toast.success(moderationMessage(done.moderation, t("marketplace.publish.published"), t));
    close(false);
  };

  const canPublish = !running && (published !== null || textsValid(texts));
  const retrying = published !== null;
  return (
    <Dialog open={open} onOpenChange={close}>
      <DialogContent
        title={t("marketplace.publish.title")}
        description={t("marketplace.publish.text")}
        className={WIDE_DIALOG}
        footer={
          <>
            <Button variant="outline" onClick={() => close(false)}>
              {t("marketplace.cancel")}
            </Button>
            <Button disabled={!canPublish} onClick={() => void run()}>
              {running && <Loader2 className="animate-spin" />}
              {running
                ? t("marketplace.publish.publishing")
                : retrying
                  ? t("marketplace.publish.retryUpload")
                  : t("marketplace.publish.publish")}
            </Button>
          </>
        }
      >
        <div className="-mx-1 max-h-[calc(min(94vh,1180px)-11rem)] space-y-6 overflow-y-auto px-1">
          <fieldset disabled={retrying} className="space-y-6">
            <TextSections
              value={texts}
              onChange={(p) => setTexts((v) => ({ ...v, ...p }))}
              blurbPlaceholder={t("marketplace.publish.blurbPlaceholder")}
              descriptionPlaceholder={t("marketplace.publish.descriptionPlaceholder")}
              previewEmpty={t("marketplace.publish.previewEmpty")}
            />
          </fieldset>
          <ImageSection
            title={t("marketplace.publish.images")}
            cover={{
              shown: coverUrl,
              onChoose: (f) => {
                setCover(f);
                setPublished((p) => p && { ...p, coverDone: false });
              },
              onRemove: () => setCover(null),
            }}
            detail={{
              shown: detailUrl,
              onChoose: (f) => {
                setDetail(f);
                setPublished((p) => p && { ...p, detailDone: false });
              },
              onRemove: () => setDetail(null),
            }}
          />
          <fieldset disabled={retrying} className="space-y-6">
            <Chips
              title={t("marketplace.categories")}
              help={t("marketplace.publish.categoriesHelp")}
              names={categories}
              chosen={chosenCategories}
              max={MAX_CATEGORIES}
              onToggle={(n) => setChosenCategories((c) => toggled(c, n))}
            />
            <Chips
              title={t("marketplace.tags")}
              help={t("marketplace.publish.tagsHelp")}
              names={tags}
              chosen={chosenTags}
              max={MAX_TAGS}
              onToggle={(n) => setChosenTags((c) => toggled(c, n))}
            />
          </fieldset>
        </div>
      </DialogContent>
    </Dialog>
  );
}
