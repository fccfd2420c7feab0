import { useQueryClient } from "@tanstack/react-query";
import { Check, Loader2 } from "lucide-react";
import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { SelectMenu } from "@/components/ui/select-menu";
import { useMacros } from "@/api/macros";
import { useProfiles, type ProfileRecord } from "@/api/profiles";
import { profileTitle } from "@/features/profiles/programs";
import { cn } from "@/lib/cn";
import { importableMacros, importMacros } from "./importMacros";

interface ImportMacroDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  targetProfile: ProfileRecord;
}

export function ImportMacroDialog({ open, onOpenChange, targetProfile }: ImportMacroDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      {open && <ImportBody target={targetProfile} onClose={() => onOpenChange(false)} />}
    </Dialog>
  );
}

function ImportBody({ target, onClose }: { target: ProfileRecord; onClose: () => void }) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const profiles = useProfiles();
  const macros = useMacros();
  const [sourceId, setSourceId] = useState("");
  const [ticked, setTicked] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const listLabel = useId();
  const sourceLabel = useId();

  const sources = (profiles.data ?? []).filter((p) => p.id !== target.id);
  const source = sources.find((p) => p.id === sourceId);
  const offered = source ? importableMacros(source, macros.data ?? []) : [];
  const label = (p: ProfileRecord) => profileTitle(p, t("profiles.global"));

  const toggle = (id: string) =>
    setTicked((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]));

  const run = async () => {
    if (!source || ticked.length === 0 || running) return;
    setRunning(true);
    try {
      const count = await importMacros(client, {
        source,
        target,
        ids: ticked,
        macros: macros.data ?? [],
      });
      toast.success(t("importMacros.imported", { count }));
      onClose();
    } catch {
      toast.error(t("importMacros.failed"));
    } finally {
      setRunning(false);
    }
  };

  return (
    <DialogContent
      title={t("importMacros.title")}
      className="max-w-[28rem]"
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button disabled={ticked.length === 0 || running} onClick={() => void run()}>
            {running && <Loader2 className="animate-spin" />}
            {t("importMacros.importSelected")}
          </Button>
        </>
      }
    >
      <div className="space-y-4">
        <div className="space-y-1.5">
          <span className="text-xs font-medium" id={sourceLabel}>
            {t("importMacros.sourceProfile")}
          </span>
          <SelectMenu
            aria-labelledby={sourceLabel}
            value={sourceId}
            placeholder={t("importMacros.sourceProfile")}
            onValueChange={(id) => {
              setSourceId(id);
              setTicked([]);
            }}
            options={sources.map((p) => ({ value: p.id, label: label(p) }))}
          />
        </div>
        {source && (
          <div className="space-y-1.5">
            <span className="text-xs font-medium" id={listLabel}>
              {t("importMacros.selectMacros")}
            </span>
            <ul
              aria-labelledby={listLabel}
              className="h-48 space-y-0.5 overflow-auto rounded-lg border p-1"
            >
              {offered.length === 0 && (
                <li className="grid h-full place-items-center text-sm text-muted-foreground">
                  {t("importMacros.noMacros")}
                </li>
              )}
              {offered.map((m) => {
                const on = ticked.includes(m.id);
                return (
                  <li key={m.id}>
                    <button
                      type="button"
                      role="checkbox"
                      aria-checked={on}
                      onClick={() => toggle(m.id)}
                      className={cn(
                        "flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-left text-sm",
                        on ? "bg-primary/10" : "hover:bg-accent",
                      )}
                    >
                      <span
                        aria-hidden
                        className={cn(
                          "grid size-4 shrink-0 place-items-center rounded border",
                          on && "border-primary bg-primary text-primary-foreground",
                        )}
                      >
                        {on && <Check className="size-3" strokeWidth={3} />}
                      </span>
                      <span className="min-w-0 truncate">{m.name || t("common.unnamed")}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </div>
        )}
      </div>
    </DialogContent>
  );
}
