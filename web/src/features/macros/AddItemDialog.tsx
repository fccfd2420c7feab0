import { ArrowLeft, Import, Plus } from "lucide-react";
import { useId, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { focusRing } from "@/components/ui/focus";
import { Input } from "@/components/ui/input";
import { useCreateMacro } from "@/api/macros";
import type { ProfileRecord } from "@/api/profiles";
import { cn } from "@/lib/cn";
import { ImportMacroDialog } from "./ImportMacroDialog";

interface AddItemDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  profile: ProfileRecord;
}

/** "Add": a new empty macro, or copies from another profile. */
export function AddItemDialog({ open, onOpenChange, profile }: AddItemDialogProps) {
  const [importing, setImporting] = useState(false);

  const close = () => {
    setImporting(false);
    onOpenChange(false);
  };

  if (importing) {
    return (
      <ImportMacroDialog
        open={open}
        onOpenChange={(next) => !next && close()}
        targetProfile={profile}
      />
    );
  }
  // The body mounts on each opening, so it starts at the first view with an empty name.
  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      {open && (
        <AddItemBody profile={profile} onClose={close} onImport={() => setImporting(true)} />
      )}
    </Dialog>
  );
}

function AddItemBody({
  profile,
  onClose,
  onImport,
}: {
  profile: ProfileRecord;
  onClose: () => void;
  onImport: () => void;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const createMacro = useCreateMacro();
  const [view, setView] = useState<"choose" | "form">("choose");
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const trimmed = name.trim();

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (trimmed === "" || creating) return;
    setCreating(true);
    try {
      const created = await createMacro.mutateAsync({ name: trimmed, profile_id: profile.id });
      onClose();
      void navigate(`/macros/${profile.id}/edit/${created.id}`);
    } catch {
      toast.error(t("macros.createFailed"));
    } finally {
      setCreating(false);
    }
  };

  if (view === "choose") {
    return (
      <DialogContent title={t("macros.add")} className="max-w-[24rem]">
        <div className="grid gap-2">
          <ChoiceButton
            icon={<Plus />}
            title={t("addItem.createMacro")}
            hint={t("addItem.createMacroHint")}
            onClick={() => setView("form")}
          />
          <ChoiceButton
            icon={<Import />}
            title={t("addItem.importFromProfile")}
            hint={t("addItem.importFromProfileHint")}
            onClick={onImport}
          />
        </div>
      </DialogContent>
    );
  }

  return (
    <DialogContent title={t("addItem.addMacro")} className="max-w-[24rem]">
      <form onSubmit={(e) => void submit(e)} className="space-y-5">
        <label className="block space-y-1.5">
          <span className="text-xs font-medium">{t("addItem.macroName")}</span>
          <Input
            autoFocus
            value={name}
            placeholder={t("addItem.macroName")}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <div className="flex justify-between gap-2">
          <Button variant="ghost" onClick={() => setView("choose")}>
            <ArrowLeft />
            {t("common.back")}
          </Button>
          <Button type="submit" disabled={trimmed === "" || creating}>
            {t("common.create")}
          </Button>
        </div>
      </form>
    </DialogContent>
  );
}

function ChoiceButton({
  icon,
  title,
  hint,
  onClick,
}: {
  icon: ReactNode;
  title: string;
  hint: string;
  onClick: () => void;
}) {
  const id = useId();
  return (
    <button
      type="button"
      aria-labelledby={`${id}-title`}
      aria-describedby={`${id}-hint`}
      onClick={onClick}
      className={cn(
        "flex items-center gap-3 rounded-lg border bg-card p-3 text-left transition-colors hover:border-primary/40 hover:bg-accent",
        focusRing.tile,
      )}
    >
      <span className="grid size-9 shrink-0 place-items-center rounded-md bg-muted text-foreground [&_svg]:size-4">
        {icon}
      </span>
      <span className="min-w-0">
        <span id={`${id}-title`} className="block text-sm font-medium">
          {title}
        </span>
        <span id={`${id}-hint`} className="block text-xs text-muted-foreground">
          {hint}
        </span>
      </span>
    </button>
  );
}
