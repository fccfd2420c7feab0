// Asks before a search-and-replace edit of the assistant lands, while auto-apply is off.
import { CircleStop } from "lucide-react";
import { lazy, Suspense, useCallback, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";

const SideBySideDiff = lazy(() => import("./SideBySideDiff"));

export interface ApplyScriptEditConfirmDialogProps {
  open: boolean;
  before: string;
  after: string;
  onApply: () => void;
  /** Skip, and closing the dialog any other way. */
  onSkip: () => void;
  /**
   * Stops the whole turn. The dialog is modal, so the panel's own Stop cannot be reached while
   * it is open: it carries one of its own.
   */
  onStop?: () => void;
}

export function ApplyScriptEditConfirmDialog({
  open,
  before,
  after,
  onApply,
  onSkip,
  onStop,
}: ApplyScriptEditConfirmDialogProps) {
  const { t } = useTranslation();
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onSkip()}>
      <DialogContent
        title={t("assistantEdits.confirmTitle")}
        description={t("assistantEdits.confirmDescription")}
        className="w-[96vw] max-w-[min(96vw,56rem)]"
        footer={
          <>
            {onStop && (
              <Button
                variant="ghost"
                className="mr-auto"
                onClick={onStop}
                data-testid="edit-confirm-stop"
              >
                <CircleStop className="size-4" />
                {t("assistant.stop")}
              </Button>
            )}
            <Button variant="outline" onClick={onSkip} data-testid="edit-confirm-skip">
              {t("assistantEdits.skip")}
            </Button>
            <Button onClick={onApply} data-testid="edit-confirm-apply">
              {t("assistantEdits.apply")}
            </Button>
          </>
        }
      >
        <div
          className="h-[50vh] min-h-[min(50vh,420px)] overflow-hidden rounded-md border"
          data-testid="edit-confirm-diff"
        >
          <Suspense fallback={null}>
            <SideBySideDiff before={before} after={after} />
          </Suspense>
        </div>
      </DialogContent>
    </Dialog>
  );
}

interface Question {
  before: string;
  after: string;
  resolve: (yes: boolean) => void;
}

/**
 * The dialog and the function the edit tools wait on: it resolves true for Apply, false for
 * Skip, for closing the dialog and for a stopped turn. With `onStop` the dialog offers the
 * turn's Stop as well.
 */
export function useEditConfirmation(onStop?: () => void): {
  dialog: ReactNode;
  confirmEdit: (before: string, after: string, signal: AbortSignal) => Promise<boolean>;
} {
  const [question, setQuestion] = useState<Question | null>(null);
  const current = useRef<Question | null>(null);
  const answer = useCallback((yes: boolean) => {
    const q = current.current;
    current.current = null;
    setQuestion(null);
    q?.resolve(yes);
  }, []);
  const confirmEdit = useCallback(
    (before: string, after: string, signal: AbortSignal) =>
      new Promise<boolean>((resolve) => {
        if (signal.aborted) return resolve(false);
        current.current?.resolve(false);
        const q: Question = { before, after, resolve };
        current.current = q;
        setQuestion(q);
        signal.addEventListener("abort", () => current.current === q && answer(false), {
          once: true,
        });
      }),
    [answer],
  );
  const dialog = (
    <ApplyScriptEditConfirmDialog
      open={question !== null}
      before={question?.before ?? ""}
      after={question?.after ?? ""}
      onApply={() => answer(true)}
      onSkip={() => answer(false)}
      onStop={onStop}
    />
  );
  return { dialog, confirmEdit };
}
