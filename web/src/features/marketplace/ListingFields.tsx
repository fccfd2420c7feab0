// The sections the publish and the edit-listing dialogs share: the texts with a live preview,
// the two images, and the chips of categories and tags.
import { ImagePlus } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { ProseMarkdown } from "@/lib/markdown";
import { cn } from "@/lib/cn";
import { useThemeStore } from "@/stores/theme";
import { textareaClass } from "./parts";

export const MARKETPLACE_CARD_DESCRIPTION_MAX = 400;
export const MAX_CATEGORIES = 3;
export const MAX_TAGS = 5;
export const IMAGE_TYPES = "image/jpeg,image/png,image/gif,image/webp";

export interface ListingTexts {
  title: string;
  blurb: string;
  description: string;
}

/** Title, blurb and description are filled, and the blurb fits. */
export const textsValid = (f: ListingTexts) =>
  f.title.trim() !== "" &&
  f.blurb.trim() !== "" &&
  f.description.trim() !== "" &&
  f.blurb.length <= MARKETPLACE_CARD_DESCRIPTION_MAX;

export function Section({
  title,
  help,
  aside,
  children,
}: {
  title: string;
  help?: string;
  aside?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="space-y-2">
      <div className="flex items-baseline justify-between gap-3">
        <div>
          <h3 className="text-sm font-semibold">{title}</h3>
          {help && <p className="text-xs text-muted-foreground">{help}</p>}
        </div>
        {aside}
      </div>
      {children}
    </section>
  );
}

export function TextSections({
  value,
  onChange,
  blurbPlaceholder,
  descriptionPlaceholder,
  previewEmpty,
}: {
  value: ListingTexts;
  onChange: (patch: Partial<ListingTexts>) => void;
  blurbPlaceholder: string;
  descriptionPlaceholder: string;
  previewEmpty: string;
}) {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.resolvedTheme);
  return (
    <>
      <Section
        title={t("marketplace.publish.titleLabel")}
        help={t("marketplace.publish.titleHelp")}
      >
        <Input
          aria-label={t("marketplace.publish.titleLabel")}
          placeholder={t("marketplace.publish.titlePlaceholder")}
          value={value.title}
          onChange={(e) => onChange({ title: e.target.value })}
        />
      </Section>
      <Section
        title={t("marketplace.publish.blurb")}
        help={t("marketplace.publish.blurbHelp")}
        aside={
          <span data-testid="blurb-counter" className="text-xs text-muted-foreground tabular-nums">
            {value.blurb.length}/{MARKETPLACE_CARD_DESCRIPTION_MAX}
          </span>
        }
      >
        <textarea
          aria-label={t("marketplace.publish.blurb")}
          rows={3}
          maxLength={MARKETPLACE_CARD_DESCRIPTION_MAX}
          placeholder={blurbPlaceholder}
          value={value.blurb}
          onChange={(e) =>
            onChange({ blurb: e.target.value.slice(0, MARKETPLACE_CARD_DESCRIPTION_MAX) })
          }
          className={textareaClass}
        />
      </Section>
      <Section
        title={t("marketplace.publish.description")}
        help={t("marketplace.publish.descriptionHelp")}
      >
        <div className="grid min-h-64 gap-3 md:grid-cols-2">
          <label className="flex flex-col gap-1">
            <span className="text-xs font-medium text-muted-foreground">
              {t("marketplace.publish.editor")}
            </span>
            <textarea
              aria-label={t("marketplace.publish.description")}
              placeholder={descriptionPlaceholder}
              value={value.description}
              onChange={(e) => onChange({ description: e.target.value })}
              className={cn(textareaClass, "min-h-56 flex-1 font-mono text-xs")}
            />
          </label>
          <div className="flex min-w-0 flex-col gap-1">
            <span className="text-xs font-medium text-muted-foreground">
              {t("marketplace.publish.livePreview")}
            </span>
            <div
              data-testid="description-preview"
              className="min-h-56 flex-1 overflow-auto rounded-md border bg-muted/20 px-3 py-2"
            >
              {value.description.trim() === "" ? (
                <p className="text-sm text-muted-foreground">{previewEmpty}</p>
              ) : (
                <ProseMarkdown content={value.description} theme={theme} />
              )}
            </div>
          </div>
        </div>
      </Section>
    </>
  );
}

export interface ChosenImage {
  file: File;
  /** The local address the picture is shown from. */
  url: string;
}

/**
 * A picture chosen from a file, shown from a local address that is released when replaced,
 * removed, or when the dialog goes.
 */
export function useChosenImage() {
  const [chosen, setChosen] = useState<ChosenImage | null>(null);
  const held = useRef<string | null>(null);
  useEffect(() => {
    held.current = chosen?.url ?? null;
  }, [chosen]);
  useEffect(
    () => () => {
      if (held.current) URL.revokeObjectURL(held.current);
    },
    [],
  );
  const choose = (file: File | null) => {
    if (chosen) URL.revokeObjectURL(chosen.url);
    setChosen(file ? { file, url: URL.createObjectURL(file) } : null);
  };
  return [chosen, choose] as const;
}

export function ImageField({
  label,
  chooseLabel,
  shown,
  replaceLabel,
  onChoose,
  onRemove,
}: {
  label: string;
  chooseLabel: string;
  /** The picture on show: a chosen file's or the item's current one. */
  shown: string | null;
  /** Offered beside "Remove" where a shown picture may be replaced. */
  replaceLabel?: string;
  onChoose: (file: File) => void;
  onRemove: () => void;
}) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const chooser = (
    <input
      ref={input}
      type="file"
      accept={IMAGE_TYPES}
      aria-label={chooseLabel}
      className="sr-only"
      tabIndex={-1}
      onChange={(e) => {
        const file = e.target.files?.[0];
        // Cleared at once, so choosing the same file again is a change too.
        e.target.value = "";
        if (file) onChoose(file);
      }}
    />
  );
  return (
    <div className="space-y-1.5">
      <span className="text-xs font-medium text-muted-foreground">{label}</span>
      {chooser}
      {shown ? (
        <div className="space-y-1.5">
          <img
            src={shown}
            alt={label}
            className="aspect-video w-full rounded-md border object-cover"
          />
          <div className="flex gap-1.5">
            {replaceLabel && (
              <Button size="sm" variant="outline" onClick={() => input.current?.click()}>
                {replaceLabel}
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={onRemove}>
              {t("marketplace.publish.remove")}
            </Button>
          </div>
        </div>
      ) : (
        <button
          type="button"
          onClick={() => input.current?.click()}
          className="flex aspect-video w-full flex-col items-center justify-center gap-1.5 rounded-md border border-dashed text-xs text-muted-foreground hover:border-primary/50 hover:text-foreground"
        >
          <ImagePlus className="size-5" />
          {chooseLabel}
        </button>
      )}
    </div>
  );
}

export interface ImageSlotProps {
  shown: string | null;
  onChoose: (file: File) => void;
  onRemove: () => void;
}

/** The card and the item page pictures side by side, and their preview once either is set. */
export function ImageSection({
  title,
  replaceLabel,
  cover,
  detail,
}: {
  title: string;
  replaceLabel?: string;
  cover: ImageSlotProps;
  detail: ImageSlotProps;
}) {
  const { t } = useTranslation();
  return (
    <Section title={title} help={t("marketplace.publish.imageHelp")}>
      <div className="grid max-w-2xl gap-4 sm:grid-cols-2">
        <ImageField
          label={t("marketplace.publish.cardImage")}
          chooseLabel={t("marketplace.publish.chooseCard")}
          {...(replaceLabel ? { replaceLabel } : {})}
          {...cover}
        />
        <ImageField
          label={t("marketplace.publish.pageImage")}
          chooseLabel={t("marketplace.publish.choosePage")}
          {...(replaceLabel ? { replaceLabel } : {})}
          {...detail}
        />
      </div>
      {(cover.shown || detail.shown) && <ImagePreview card={cover.shown} page={detail.shown} />}
    </Section>
  );
}

/** The card and the item page header as they will look. */
export function ImagePreview({ card, page }: { card: string | null; page: string | null }) {
  const { t } = useTranslation();
  const frame = (title: string, src: string | null) => (
    <figure className="space-y-1">
      <figcaption className="text-[11px] text-muted-foreground">{title}</figcaption>
      {src ? (
        <img src={src} alt={title} className="aspect-video w-full rounded-md border object-cover" />
      ) : (
        <div className="grid aspect-video w-full place-items-center rounded-md border bg-muted/40 text-xs text-muted-foreground">
          {t("marketplace.publish.noImage")}
        </div>
      )}
    </figure>
  );
  return (
    <div className="space-y-1.5">
      <span className="text-xs font-medium text-muted-foreground">
        {t("marketplace.publish.preview169")}
      </span>
      <div className="grid max-w-2xl grid-cols-2 gap-3">
        {frame(t("marketplace.publish.cardPreview"), card ?? page)}
        {frame(t("marketplace.publish.headerPreview"), page ?? card)}
      </div>
    </div>
  );
}

export function Chips({
  title,
  help,
  names,
  chosen,
  max,
  onToggle,
}: {
  title: string;
  help: string;
  names: string[];
  chosen: string[];
  max: number;
  onToggle: (name: string) => void;
}) {
  const { t } = useTranslation();
  if (names.length === 0) return null;
  const full = chosen.length >= max;
  return (
    <Section
      title={title}
      help={help}
      aside={
        <span className="text-xs text-muted-foreground tabular-nums">
          {t("marketplace.publish.counter", { count: chosen.length, max })}
        </span>
      }
    >
      <div role="group" aria-label={title} className="flex flex-wrap gap-1.5">
        {names.map((name) => {
          const on = chosen.includes(name);
          return (
            <button
              key={name}
              type="button"
              aria-pressed={on}
              disabled={!on && full}
              onClick={() => onToggle(name)}
              className={cn(
                "rounded-full border px-2.5 py-1 text-xs font-medium transition-colors",
                on
                  ? "border-primary bg-primary text-primary-foreground"
                  : "hover:bg-accent disabled:cursor-not-allowed disabled:opacity-40",
              )}
            >
              {name}
            </button>
          );
        })}
      </div>
    </Section>
  );
}

/** The wide dialog of publishing and editing. */
export const WIDE_DIALOG =
  "flex max-h-[min(94vh,1180px)] w-[98vw] max-w-[min(98vw,80rem)] flex-col overflow-hidden";
