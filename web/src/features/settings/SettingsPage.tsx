import { KeyRound, Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@/bridge";
import { PagePlaceholder } from "@/components/PagePlaceholder";

/** Where the sign-in is kept when the system keyring could not take it. */
export function TokenFileNotice() {
  const { t } = useTranslation();
  const [file, setFile] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke("get_auth_token_file")
      .then((path) => live && setFile(typeof path === "string" && path !== "" ? path : null))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  if (file === null) return null;
  return (
    <p
      role="note"
      data-testid="token-file-notice"
      className="mb-4 flex items-start gap-2 rounded-lg border bg-muted/40 p-3 text-sm"
    >
      <KeyRound className="mt-0.5 size-4 shrink-0 text-muted-foreground" aria-hidden />
      <span>{t("settings.tokenInFile", { file })}</span>
    </p>
  );
}

export function SettingsPage() {
  const { t } = useTranslation();
  return (
    <div className="flex h-full flex-col">
      <TokenFileNotice />
      <div className="min-h-0 flex-1">
        <PagePlaceholder title={t("nav.settings")} icon={Settings} />
      </div>
    </div>
  );
}
