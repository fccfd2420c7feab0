import { Globe, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useParams } from "react-router";
import { Button } from "@/components/ui/button";
import { AppIcon } from "@/features/profiles/AppIcon";
import { DeleteProfileDialog } from "@/features/profiles/DeleteProfileDialog";
import { useProfiles } from "@/features/profiles/data";
import {
  extractProgramName,
  findGlobalProfile,
  hasProgramPath,
} from "@/features/profiles/programs";

/** The pane of one profile: its header now, its macros as they come. */
export function ProfileCardGrid() {
  const { t } = useTranslation();
  const { profileId } = useParams();
  const { data } = useProfiles();
  const [deleting, setDeleting] = useState(false);
  const profile = data?.find((p) => p.id === profileId);
  if (!profile) return null;
  const isGlobal = findGlobalProfile(data ?? [])?.id === profile.id;
  const isApp = hasProgramPath(profile);
  return (
    <section>
      <header className="flex items-center gap-3">
        <span className="grid size-9 place-items-center rounded-lg border bg-card">
          {isApp ? (
            <AppIcon filePath={profile.file_path} className="size-5" />
          ) : (
            <Globe className="size-5 text-muted-foreground" strokeWidth={1.75} />
          )}
        </span>
        <div className="min-w-0 flex-1">
          <h1 className="truncate text-lg font-semibold tracking-tight">
            {isGlobal ? t("profiles.global") : extractProgramName(profile.file_path as string)}
          </h1>
          {isApp && (
            <p
              className="truncate text-xs text-muted-foreground"
              title={profile.file_path as string}
            >
              {profile.file_path}
            </p>
          )}
        </div>
        {isApp && (
          <Button variant="outline" size="sm" onClick={() => setDeleting(true)}>
            <Trash2 />
            {t("common.delete")}
          </Button>
        )}
      </header>
      {isApp && (
        <DeleteProfileDialog profile={profile} open={deleting} onOpenChange={setDeleting} />
      )}
    </section>
  );
}
