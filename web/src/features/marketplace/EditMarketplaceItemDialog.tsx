// Editing a published listing in place: its texts, its two images and whether it is listed.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import {
  useDeleteMarketplaceCover,
  useDeleteMarketplaceDetail,
  useMarketplaceItem,
  useUpdateMarketplaceItemMetadata,
  useUploadMarketplaceCover,
  useUploadMarketplaceDetail,
  type ListingFields,
  type MarketplaceItem,
} from "@/api/marketplace";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Switch } from "@/components/ui/switch";
import { errorText } from "@/features/scripts/errors";
import {
  ImageSection,
  Section,
  TextSections,
  WIDE_DIALOG,
  textsValid,
  useChosenImage,
  type ChosenImage,
  type ListingTexts,
} from "./ListingFields";
import { Badge, type OpenProps } from "./parts";
import { useMarketplaceImage } from "@/api/marketplaceImages";

interface Form extends ListingTexts {
  visible: boolean;
}

const formOf = (item: MarketplaceItem): Form => ({
  title: item.name,
  blurb: item.card_description ?? "",
  description: item.description ?? "",
  visible: item.visible !== false,
});

/** Only the fields that differ from the item. */
export function changedFields(item: MarketplaceItem, form: Form): ListingFields {
  const before = formOf(item);
  const fields: ListingFields = {};
  if (form.title !== before.title) fields.title = form.title;
  if (form.blurb !== before.blurb) fields.card_description = form.blurb;
  if (form.description !== before.description) fields.description = form.description;
  if (form.visible !== before.visible) fields.visible = form.visible;
  return fields;
}

export function EditMarketplaceItemDialog({
  itemId,
  open,
  onOpenChange,
}: { itemId: string } & OpenProps) {
  const item = useMarketplaceItem(open ? itemId : null).data;
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      {open && item && (
        // Made anew at each opening with the item loaded: the fields take the item's values.
        <EditForm item={item} onClose={() => onOpenChange(false)} />
      )}
    </Dialog>
  );
}

function EditForm({ item, onClose }: { item: MarketplaceItem; onClose: () => void }) {
  const { t } = useTranslation();
  const [form, setForm] = useState<Form>(() => formOf(item));
  // A chosen file replaces the item's picture; a removal drops it.
  const [coverImage, chooseCover] = useChosenImage();
  const [detailImage, chooseDetail] = useChosenImage();
  const [coverRemoved, setCoverRemoved] = useState(false);
  const [detailRemoved, setDetailRemoved] = useState(false);
  const [saving, setSaving] = useState(false);
  const cover = { file: coverImage?.file ?? null, removed: coverRemoved };
  const detail = { file: detailImage?.file ?? null, removed: detailRemoved };
  const uploadCover = useUploadMarketplaceCover();
  const deleteCover = useDeleteMarketplaceCover();
  const uploadDetail = useUploadMarketplaceDetail();
  const deleteDetail = useDeleteMarketplaceDetail();
  const update = useUpdateMarketplaceItemMetadata();

  const shown = (chosen: ChosenImage | null, removed: boolean, current?: string | null) =>
    chosen ? chosen.url : removed ? null : (current ?? null);
  const currentCover = useMarketplaceImage(item.cover_image_url);
  const currentDetail = useMarketplaceImage(item.detail_image_url);
  const coverShown = shown(coverImage, coverRemoved, currentCover);
  const detailShown = shown(detailImage, detailRemoved, currentDetail);

  const save = async () => {
    const fields = changedFields(item, form);
    const removesCover = !cover.file && cover.removed && !!item.cover_image_url;
    const removesDetail = !detail.file && detail.removed && !!item.detail_image_url;
    if (
      Object.keys(fields).length === 0 &&
      !cover.file &&
      !detail.file &&
      !removesCover &&
      !removesDetail
    ) {
      onClose();
      return;
    }
    setSaving(true);
    try {
      if (cover.file) await uploadCover.mutateAsync({ itemId: item.id, file: cover.file });
      else if (removesCover) await deleteCover.mutateAsync(item.id);
      if (detail.file) await uploadDetail.mutateAsync({ itemId: item.id, file: detail.file });
      else if (removesDetail) await deleteDetail.mutateAsync(item.id);
      if (Object.keys(fields).length > 0) await update.mutateAsync({ itemId: item.id, fields });
    } catch (err) {
      toast.error(errorText(err, t("marketplace.edit.failed")));
      setSaving(false);
      return;
    }
    setSaving(false);
    toast.success(t("marketplace.edit.saved"));
    onClose();
  };

  return (
    <DialogContent
      title={t("marketplace.edit.title")}
      description={t("marketplace.edit.text")}
      className={WIDE_DIALOG}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            {t("marketplace.cancel")}
          </Button>
          <Button disabled={saving || !textsValid(form)} onClick={() => void save()}>
            {saving && <Loader2 className="animate-spin" />}
            {saving ? t("marketplace.edit.saving") : t("marketplace.edit.save")}
          </Button>
        </>
      }
    >
      <div className="-mx-1 max-h-[calc(min(94vh,1180px)-11rem)] space-y-6 overflow-y-auto px-1">
        <TextSections
          value={form}
          onChange={(p) => setForm((f) => ({ ...f, ...p }))}
          blurbPlaceholder={t("marketplace.edit.blurbPlaceholder")}
          descriptionPlaceholder={t("marketplace.edit.descriptionPlaceholder")}
          previewEmpty={t("marketplace.edit.previewEmpty")}
        />
        <ImageSection
          title={t("marketplace.edit.images")}
          replaceLabel={t("marketplace.edit.replace")}
          cover={{
            shown: coverShown,
            onChoose: (file) => {
              chooseCover(file);
              setCoverRemoved(false);
            },
            onRemove: () => {
              chooseCover(null);
              setCoverRemoved(true);
            },
          }}
          detail={{
            shown: detailShown,
            onChoose: (file) => {
              chooseDetail(file);
              setDetailRemoved(false);
            },
            onRemove: () => {
              chooseDetail(null);
              setDetailRemoved(true);
            },
          }}
        />
        <Section title={t("marketplace.edit.visibility")}>
          <div className="flex items-center gap-3">
            <Switch
              aria-label={t("marketplace.edit.listed")}
              checked={form.visible}
              onCheckedChange={(visible) => setForm((f) => ({ ...f, visible }))}
            />
            <span className="text-sm text-muted-foreground">
              {form.visible ? t("marketplace.edit.visible") : t("marketplace.edit.unlistedText")}
            </span>
            {!form.visible && <Badge tone="amber">{t("marketplace.edit.unlisted")}</Badge>}
          </div>
        </Section>
      </div>
    </DialogContent>
  );
}
