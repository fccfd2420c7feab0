// Asks before the assistant's pending edits would be lost: leaving the chat (new, delete or
// switch) offers to keep, discard or accept them; reverting to an earlier message offers to
// cancel or discard them.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";

/** What the user chose: stay, or go on after discarding or accepting the edits. */
export type GuardChoice = "stay" | "discard" | "accept";
export type GuardKind = "leave" | "revert";

interface Question {
  kind: GuardKind;
  count: number;
  resolve: (choice: GuardChoice) => void;
}

/** The dialog and the function that waits on it; closing it any other way is "stay". */
export function usePendingGuard(): {
  dialog: ReactNode;
  ask: (kind: GuardKind, count: number) => Promise<GuardChoice>;
} {
  const { t } = useTranslation();
  const [question, setQuestion] = useState<Question | null>(null);
  const current = useRef<Question | null>(null);
  const answer = useCallback((choice: GuardChoice) => {
    const q = current.current;
    current.current = null;
    setQuestion(null);
    q?.resolve(choice);
  }, []);
  const ask = useCallback(
    (kind: GuardKind, count: number) =>
      new Promise<GuardChoice>((resolve) => {
        current.current?.resolve("stay");
        const q = { kind, count, resolve };
        current.current = q;
        setQuestion(q);
      }),
    [],
  );
  const leave = question?.kind === "leave";
  const dialog = (
    <Dialog open={question !== null} onOpenChange={(open) => !open && answer("stay")}>
      {question ? (
        <DialogContent
          title={t(leave ? "assistantEdits.guardTitle" : "assistantEdits.revertTitle")}
          description={t(leave ? "assistantEdits.guardText" : "assistantEdits.revertText", {
            count: question.count,
          })}
          footer={
            leave ? (
              <>
                <Button variant="outline" onClick={() => answer("stay")}>
                  {t("assistantEdits.guardStay")}
                </Button>
                <Button variant="outline" onClick={() => answer("discard")}>
                  {t("assistantEdits.guardDiscard")}
                </Button>
                <Button onClick={() => answer("accept")}>{t("assistantEdits.guardAccept")}</Button>
              </>
            ) : (
              <>
                <Button variant="outline" onClick={() => answer("stay")}>
                  {t("assistantEdits.revertCancel")}
                </Button>
                <Button variant="destructive" onClick={() => answer("discard")}>
                  {t("assistantEdits.revertAnyway")}
                </Button>
              </>
            )
          }
        />
      ) : null}
    </Dialog>
  );
  return { dialog, ask };
}
