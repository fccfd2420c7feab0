import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { syncMacrosToCore, syncProfilesToCore } from "@/api/sync";
import { useDeleteProfile, type ProfileRecord } from "@/api/profiles";

interface DeleteProfileDialogProps {
  profile: ProfileRecord;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function DeleteProfileDialog({ profile, open, onOpenChange }: DeleteProfileDialogProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const remove = useDeleteProfile();

  const onDelete = async () => {
    try {
      await remove.mutateAsync(profile.id);
      // Its macros now belong to no profile: both sets change for the core.
      await Promise.all([syncProfilesToCore(), syncMacrosToCore()]);
      toast.success(t("profiles.deleted", { name: profile.name }));
      void navigate("/macros");
    } catch {
      toast.error(t("profiles.deleteFailed"));
    } finally {
      onOpenChange(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        title={t("profiles.deleteTitle")}
        description={t("profiles.deleteConfirm", { name: profile.name })}
        footer={
          <>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t("common.cancel")}
            </Button>
            <Button
              variant="destructive"
              disabled={remove.isPending}
              onClick={() => void onDelete()}
            >
              {t("common.delete")}
            </Button>
          </>
        }
      />
    </Dialog>
  );
}
