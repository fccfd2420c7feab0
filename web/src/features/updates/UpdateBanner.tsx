import { Download, Loader2, RotateCw } from "lucide-react";
import { useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { cutAtWord } from "./notes";
import { useUpdateActions } from "./useUpdateActions";

/**
 * The notes in at most two lines (their own line breaks kept), cut at a word when longer.
 * The text is set here rather than by React: fitting it means trying candidates in the box.
 */
function Notes({ text }: { text: string }) {
  const box = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const fit = () => {
      el.textContent = cutAtWord(text, (shown) => {
        el.textContent = shown;
        return el.scrollHeight <= el.clientHeight;
      });
    };
    fit();
    // A narrower window wraps the notes anew; a change of height alone (the cut) does not.
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [text]);
  return (
    <p
      ref={box}
      data-testid="update-notes"
      title={text}
      className="max-h-8 overflow-hidden whitespace-pre-line break-words pl-4 text-xs leading-4 text-muted-foreground"
    />
  );
}

/** The settings page's notice of a known update, with its install button. */
export function UpdateBanner() {
  const { t } = useTranslation();
  const { availableUpdate, restartPending, installing, handleInstall } = useUpdateActions();
  if (!availableUpdate) return null;
  return (
    <div
      role="status"
      data-testid="update-banner"
      className="flex items-center gap-4 rounded-lg border border-destructive/30 bg-destructive/10 px-4 py-3"
    >
      <div className="min-w-0 flex-1 space-y-0.5">
        <div className="flex items-center gap-2 text-sm font-medium">
          <span aria-hidden className="size-2 shrink-0 rounded-full bg-destructive" />
          {t("settings.updateAvailable", { version: availableUpdate.version })}
        </div>
        {availableUpdate.body && <Notes text={availableUpdate.body} />}
      </div>
      <Button size="sm" disabled={installing} onClick={() => void handleInstall()}>
        {installing ? (
          <Loader2 className="animate-spin" />
        ) : restartPending ? (
          <RotateCw />
        ) : (
          <Download />
        )}
        {installing
          ? t("settings.installing")
          : restartPending
            ? t("settings.restartToUpdate")
            : t("settings.installRestart")}
      </Button>
    </div>
  );
}
