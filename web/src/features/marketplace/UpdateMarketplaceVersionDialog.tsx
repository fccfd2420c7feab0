// Snapshotting a published script's current code as a new version of its listing.
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { useMarketplaceVersions, usePushMarketplaceVersion } from "@/api/marketplace";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { errorText } from "@/features/scripts/errors";
import { moderationMessage } from "./moderation";
import { textareaClass, type OpenProps } from "./parts";
import { isValidVersionText, nextPatchVersion } from "./semver";

/** The service's bound on a version's release notes. */
const NOTES_MAX = 5000;

export function UpdateMarketplaceVersionDialog({
  scriptId,
  itemId,
  open,
  onOpenChange,
}: { scriptId: string; itemId: string } & OpenProps) {
  const { t } = useTranslation();
  const versions = useMarketplaceVersions(open ? itemId : null).data;
  const push = usePushMarketplaceVersion();
  // Until the user types a version, the patch after the latest one is proposed.
  const [typed, setTyped] = useState<string | null>(null);
  const [wipe, setWipe] = useState(false);
  const [notes, setNotes] = useState("");
  const current = versions?.[0]?.version;
  const version = typed ?? nextPatchVersion(current);
  const valid = isValidVersionText(version);

  const send = () =>
    push.mutate(
      {
        scriptId,
        version: {
          version,
          requires_state_wipe: wipe,
          ...(notes.trim() === "" ? {} : { notes: notes.trim() }),
        },
      },
      {
        onSuccess: (answer) => {
          toast.success(
            moderationMessage(answer?.moderation, t("marketplace.push.published", { version }), t),
          );
          setTyped(null);
          setWipe(false);
          setNotes("");
          onOpenChange(false);
        },
        onError: (err) => {
          toast.error(errorText(err, t("marketplace.push.failed")));
        },
      },
    );

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        title={t("marketplace.push.title")}
        description={current ? t("marketplace.push.current", { version: current }) : undefined}
        footer={
          <>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t("marketplace.cancel")}
            </Button>
            <Button disabled={!valid || push.isPending} onClick={send}>
              {push.isPending && <Loader2 className="animate-spin" />}
              {push.isPending ? t("marketplace.publish.publishing") : t("marketplace.push.publish")}
            </Button>
          </>
        }
      >
        <div className="space-y-4">
          <label className="block space-y-1.5">
            <span className="text-sm font-medium">{t("marketplace.push.version")}</span>
            <Input
              value={version}
              placeholder={t("marketplace.push.placeholder")}
              aria-invalid={version !== "" && !valid}
              onChange={(e) => setTyped(e.target.value)}
              className="font-mono"
            />
            {version !== "" && !valid && (
              <span role="alert" className="block text-xs text-destructive-foreground">
                {t("marketplace.push.invalid")}
              </span>
            )}
          </label>
          <label className="block space-y-1.5">
            <span className="text-sm font-medium">{t("marketplace.push.notes")}</span>
            <textarea
              value={notes}
              rows={4}
              maxLength={NOTES_MAX}
              placeholder={t("marketplace.push.notesPlaceholder")}
              onChange={(e) => setNotes(e.target.value)}
              className={textareaClass}
            />
          </label>
          <label className="flex items-center gap-2 text-sm">
            <Checkbox checked={wipe} onCheckedChange={(c) => setWipe(c === true)} />
            {t("marketplace.push.stateWipe")}
          </label>
          <p className="rounded-md bg-muted/50 px-3 py-2 text-xs text-muted-foreground">
            {t("marketplace.push.note")}
          </p>
        </div>
      </DialogContent>
    </Dialog>
  );
}
