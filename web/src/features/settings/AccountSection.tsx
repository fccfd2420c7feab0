import { ExternalLink } from "lucide-react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { useAuthStore } from "@/features/auth/authStore";
import { openInBrowser, useServiceLinks } from "./links";
import { ProfileAvatar } from "./ProfileAvatar";

/** A date-time text as a long date ("15 March 2024" or "March 15, 2024"); null when unreadable. */
export function longDate(text: string | null | undefined, locale: string): string | null {
  if (!text) return null;
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return null;
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric" }).format(
    date,
  );
}

export function AccountSection() {
  const { t, i18n } = useTranslation();
  const user = useAuthStore((s) => s.user);
  const since = longDate(user?.created_at, i18n.language);

  const { account } = useServiceLinks();
  const manage = (url: string) => {
    openInBrowser(url).catch((err: unknown) => {
      console.error("open account portal:", err);
      toast.error(t("settings.browserFailed"));
    });
  };

  return (
    <section aria-label={t("settings.account")} className="space-y-3">
      <div className="text-xs font-medium tracking-wide text-muted-foreground uppercase">
        {t("settings.account")}
      </div>
      {user ? (
        <>
          <div className="flex items-center gap-3">
            <ProfileAvatar src={user.profile_picture_url} name={user.name} email={user.email} />
            <div className="min-w-0">
              <div className="truncate text-sm font-medium" data-testid="account-name">
                {user.name?.trim() ? user.name : "—"}
              </div>
              <div className="truncate text-xs text-muted-foreground">{user.email}</div>
            </div>
          </div>
          {account && (
            <Button variant="outline" size="sm" className="w-full" onClick={() => manage(account)}>
              <ExternalLink />
              {t("settings.manageAccount")}
            </Button>
          )}
          {since && (
            <p className="text-xs text-muted-foreground">
              {t("settings.memberSince", { date: since })}
            </p>
          )}
        </>
      ) : (
        <div className="flex items-center gap-3" data-testid="account-loading">
          <div className="size-9 animate-pulse rounded-full bg-muted" />
          <div className="flex-1 space-y-2">
            <div className="h-3 w-2/3 animate-pulse rounded bg-muted" />
            <div className="h-3 w-full animate-pulse rounded bg-muted" />
          </div>
        </div>
      )}
    </section>
  );
}
