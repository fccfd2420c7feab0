import { Keyboard, Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { apiClient } from "@/api/client";
import { getServerUrl, SERVER_OPTIONS } from "@/api/servers";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/cn";
import { useAppStore } from "@/stores/app";
import { useAuthStore } from "./authStore";
import { startBrowserSignIn, type SignInOutcome } from "./browserSignIn";

export function LoginPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const serverId = useAppStore((s) => s.serverId);
  const setServerId = useAppStore((s) => s.setServerId);
  const [waiting, setWaiting] = useState(false);
  const attempt = useRef<{ cancel: () => void } | null>(null);

  useEffect(() => {
    if (apiClient.hasToken) void navigate("/macros", { replace: true });
    // Leaving the page ends the attempt.
    return () => attempt.current?.cancel();
  }, [navigate]);

  const onEnd = (outcome: SignInOutcome) => {
    attempt.current = null;
    setWaiting(false);
    switch (outcome.kind) {
      case "signedIn":
        useAuthStore.getState().setUser(outcome.user);
        toast.success(t("auth.signedIn"));
        void navigate("/macros", { replace: true });
        break;
      case "failed":
        toast.error(t("auth.signInFailed", { msg: outcome.message }));
        break;
      case "timedOut":
        toast.error(t("auth.timedOut"));
        break;
      case "startFailed":
        toast.error(t("auth.startFailed", { msg: outcome.message }));
        break;
    }
  };

  const signIn = () => {
    if (waiting) return;
    setWaiting(true);
    attempt.current = startBrowserSignIn(getServerUrl(serverId), onEnd);
  };

  return (
    <div className="relative flex h-full items-center justify-center bg-background">
      <div className="flex w-full max-w-sm flex-col items-center gap-4 rounded-xl border bg-card p-8 shadow-sm">
        <div className="flex size-16 items-center justify-center rounded-2xl bg-primary text-primary-foreground">
          <Keyboard className="size-8" aria-hidden />
        </div>
        <h1 className="text-xl font-semibold">{t("login.title")}</h1>
        <p className="text-center text-sm text-muted-foreground">{t("login.tagline")}</p>
        <Button size="lg" className="w-full" onClick={signIn} disabled={waiting}>
          {waiting && <Loader2 className="animate-spin" aria-hidden />}
          {waiting ? t("login.waiting") : t("login.signInWithBrowser")}
        </Button>
        <p className="text-center text-xs text-muted-foreground">{t("login.hint")}</p>
      </div>
      <div className="absolute right-3 bottom-3 flex gap-1" role="group" aria-label="Server">
        {SERVER_OPTIONS.map((o) => (
          <Button
            key={o.id}
            size="sm"
            variant={o.id === serverId ? "secondary" : "ghost"}
            aria-pressed={o.id === serverId}
            className={cn(o.id !== serverId && "text-muted-foreground")}
            disabled={waiting}
            onClick={() => setServerId(o.id)}
          >
            {o.label}
          </Button>
        ))}
      </div>
    </div>
  );
}
