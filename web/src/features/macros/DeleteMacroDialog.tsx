import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import type { Mapping } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { macroListSource, useDeleteMacro, type MacroRecord } from "@/api/macros";
import { syncMacrosToCore, syncProfilesToCore } from "@/api/sync";

interface DeleteMacroDialogProps {
  macro: MacroRecord | null;
  /** The mappings of the macro in the profile shown. */
  mappings: Mapping[];
  onClose: () => void;
}

export function DeleteMacroDialog({ macro, mappings, onClose }: DeleteMacroDialogProps) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const deleteMacro = useDeleteMacro();

  const onDelete = async (target: MacroRecord) => {
    onClose();
    const hadMappings = mappings.length > 0;
    try {
      await deleteMacro.mutateAsync(target.id);
      if (hadMappings) await syncProfilesToCore();
      await syncMacrosToCore(macroListSource(client));
      toast.success(t("macros.deleted", { name: target.name || t("common.unnamed") }));
    } catch {
      toast.error(t("macros.deleteFailed"));
    }
  };

  return (
    <Dialog open={macro !== null} onOpenChange={(open) => !open && onClose()}>
      {macro && (
        <DialogContent
          title={t("macros.deleteTitle")}
          description={t("macros.deleteConfirm", { name: macro.name ?? "" })}
          footer={
            <>
              <Button variant="outline" onClick={onClose}>
                {t("common.cancel")}
              </Button>
              <Button variant="destructive" onClick={() => void onDelete(macro)}>
                {t("common.delete")}
              </Button>
            </>
          }
        />
      )}
    </Dialog>
  );
}
