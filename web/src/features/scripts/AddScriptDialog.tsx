import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { SelectMenu } from "@/components/ui/select-menu";
import { TEMPLATE_IDS, type TemplateId } from "./templates";

interface AddScriptDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Resolves to whether the script was made. */
  onAdd: (name: string, template: TemplateId) => Promise<boolean>;
}

/**
 * Asks for a name and a template; the page closes it once the script exists. What the user
 * chose is cleared once the script is made, and kept when the creation was refused.
 */
export function AddScriptDialog({ open, onOpenChange, onAdd }: AddScriptDialogProps) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [template, setTemplate] = useState<TemplateId>("blank");
  const [creating, setCreating] = useState(false);
  const blank = name.trim() === "";
  const create = async () => {
    if (blank || creating) return;
    setCreating(true);
    try {
      if (await onAdd(name, template)) {
        setName("");
        setTemplate("blank");
      }
    } finally {
      setCreating(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        title={t("scripts.newScript.title")}
        footer={
          <>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t("scripts.cancel")}
            </Button>
            <Button disabled={blank || creating} onClick={() => void create()}>
              {t("scripts.newScript.create")}
            </Button>
          </>
        }
      >
        <form
          className="flex flex-col gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <div className="flex flex-col gap-1.5">
            <label htmlFor="new-script-name" className="text-sm font-medium">
              {t("scripts.newScript.name")}
            </label>
            <Input
              id="new-script-name"
              autoFocus
              value={name}
              placeholder={t("scripts.newScript.name")}
              onChange={(e) => setName(e.target.value)}
            />
          </div>
          <div className="flex flex-col gap-1.5">
            <label htmlFor="new-script-template" className="text-sm font-medium">
              {t("scripts.newScript.template")}
            </label>
            <SelectMenu
              id="new-script-template"
              value={template}
              onValueChange={(v) => setTemplate(v as TemplateId)}
              options={TEMPLATE_IDS.map((id) => ({
                value: id,
                label: t(`scripts.newScript.templates.${id}`),
              }))}
            />
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}
