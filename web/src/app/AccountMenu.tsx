import * as Popover from "@radix-ui/react-popover";
import { Check, LogOut, UserRound } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { SERVER_OPTIONS, type ServerId } from "@/api/servers";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { useAuthStore } from "@/features/auth/authStore";
import { signOut } from "@/features/auth/signOut";
import { initials } from "@/features/settings/ProfileAvatar";
import { focusRing } from "@/components/ui/focus";
import { cn } from "@/lib/cn";
import { useAppStore } from "@/stores/app";

/** The account area of the rail: who is signed in, on which server, and sign-out. */
export function AccountMenu() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const user = useAuthStore((s) => s.user);
  const serverId = useAppStore((s) => s.serverId);
  const [open, setOpen] = useState(false);
  const [leaving, setLeaving] = useState(false);

  const leave = async (server?: ServerId) => {
    if (leaving) return;
    setLeaving(true);
    setOpen(false);
    try {
      // Signed out of the old server first, so its token goes where it belongs.
      await signOut((path) => navigate(path));
      if (server) useAppStore.getState().setServerId(server);
    } finally {
      setLeaving(false);
    }
  };

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Tooltip side="right" content={t("account.title")}>
        <Popover.Trigger asChild>
          <button
            type="button"
            aria-label={t("account.title")}
            data-testid="account-button"
            className={cn(
              "grid size-10 place-items-center rounded-lg text-muted-foreground transition-colors",
              "hover:bg-accent hover:text-foreground",
              focusRing.rail,
              open && "bg-accent text-foreground",
            )}
          >
            {user ? (
              <span
                data-testid="account-initials"
                className="grid size-7 place-items-center rounded-full bg-primary/15 text-[11px] font-semibold text-primary"
              >
                {initials(user.name, user.email)}
              </span>
            ) : (
              <UserRound className="size-5" strokeWidth={1.75} />
            )}
          </button>
        </Popover.Trigger>
      </Tooltip>
      <Popover.Portal>
        <Popover.Content
          side="right"
          align="end"
          sideOffset={10}
          aria-label={t("account.title")}
          className="z-50 w-64 rounded-lg border bg-popover p-3 text-popover-foreground shadow-lg"
        >
          {user && (
            <div className="mb-3 min-w-0">
              {user.name && <p className="truncate text-sm font-medium">{user.name}</p>}
              <Tooltip content={user.email}>
                <p className="truncate text-xs text-muted-foreground">{user.email}</p>
              </Tooltip>
            </div>
          )}
          <div role="radiogroup" aria-label={t("account.server")} className="space-y-0.5">
            <p className="mb-1 text-[11px] font-medium tracking-wide text-muted-foreground uppercase">
              {t("account.server")}
            </p>
            {SERVER_OPTIONS.map((option) => {
              const current = option.id === serverId;
              return (
                <button
                  key={option.id}
                  type="button"
                  role="radio"
                  aria-checked={current}
                  disabled={leaving}
                  onClick={() => !current && void leave(option.id)}
                  className={cn(
                    "flex w-full items-center justify-between rounded-md px-2 py-1.5 text-left text-sm",
                    current ? "bg-primary/10 font-medium text-primary" : "hover:bg-accent",
                  )}
                >
                  {option.label}
                  {current && <Check className="size-4" />}
                </button>
              );
            })}
            <p className="px-2 pt-1 text-[11px] text-muted-foreground">{t("account.serverHint")}</p>
          </div>
          <Button
            variant="outline"
            size="sm"
            className="mt-3 w-full"
            disabled={leaving}
            onClick={() => void leave()}
          >
            <LogOut />
            {t("account.signOut")}
          </Button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
