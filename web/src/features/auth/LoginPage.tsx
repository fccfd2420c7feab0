import { Copy, ExternalLink, Keyboard, Loader2, RefreshCw, ServerOff } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { apiClient } from "@/api/client";
import { getServerUrl, SERVER_OPTIONS, type ServerId } from "@/api/servers";
import { invoke } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { cn } from "@/lib/cn";
import { useAppStore } from "@/stores/app";
import { useAuthStore } from "./authStore";
import { startBrowserSignIn, type SignInOutcome } from "./browserSignIn";
import { localServiceAnswers } from "./localService";

/** The desktop the tagline names. */
export function desktopName(userAgent: string = navigator.userAgent): string {
  if (/Windows/i.test(userAgent)) return "Windows";
  if (/Mac OS X|Macintosh/i.test(userAgent)) return "macOS";
  return "Linux";
}

// An error that ends a sign-in stays until the user closes it: it may come while the user
// is in the browser.
const lasting = { duration: Infinity, closeButton: true } as const;

type Reach = "checking" | "up" | "down";

/** Copies `text`; the clipboard API first, the older selection copy where that is refused. */
async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    document.body.appendChild(area);
    area.select();
    const done = document.execCommand("copy");
    area.remove();
    return done;
  }
}

export function LoginPage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const serverId = useAppStore((s) => s.serverId);
  const setServerId = useAppStore((s) => s.setServerId);
  const [waiting, setWaiting] = useState(false);
  const [shownLink, setShownLink] = useState<{ link: string; reason: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const [code, setCode] = useState<string | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const [localReach, setReach] = useState<Reach>("up");
  const [askSwitch, setAskSwitch] = useState<ServerId | null>(null);
  const attempt = useRef<{ cancel: () => void } | null>(null);
  const serverUrl = getServerUrl(serverId);
  const isLocal = serverId === "dev";
  // Only the local service is looked for: the others are not ours to diagnose.
  const reach: Reach = isLocal ? localReach : "up";

  useEffect(() => {
    if (apiClient.hasToken) void navigate("/macros", { replace: true });
    // Leaving the page ends the attempt.
    return () => attempt.current?.cancel();
  }, [navigate]);

  /** Looks for the local service; when it is back and a sign-in is stored, restores it. */
  const checkLocal = useCallback(
    async (restore: boolean) => {
      if (!isLocal) return setReach("up");
      setReach("checking");
      const up = await localServiceAnswers(serverUrl);
      setReach(up ? "up" : "down");
      if (!up || !restore) return;
      const stored = await invoke("get_auth_token").catch(() => null);
      if (typeof stored === "string" && stored !== "") void navigate("/macros", { replace: true });
    },
    [isLocal, serverUrl, navigate],
  );

  useEffect(() => {
    let live = true;
    if (!isLocal) return;
    void localServiceAnswers(serverUrl).then((up) => {
      if (live) setReach(up ? "up" : "down");
    });
    return () => {
      live = false;
    };
  }, [isLocal, serverUrl]);

  const onEnd = (outcome: SignInOutcome) => {
    attempt.current = null;
    setWaiting(false);
    setShownLink(null);
    setOpenError(null);
    setCode(null);
    switch (outcome.kind) {
      case "signedIn":
        useAuthStore.getState().setUser(outcome.user);
        toast.success(t("auth.signedIn"));
        void navigate("/macros", { replace: true });
        break;
      case "failed":
        toast.error(t("auth.signInFailed", { msg: outcome.message }), lasting);
        break;
      case "timedOut":
        toast.error(t("auth.timedOut"), lasting);
        break;
      case "startFailed":
        if (outcome.unreachable && isLocal) setReach("down");
        else toast.error(t("auth.startFailed", { msg: outcome.message }), lasting);
        break;
    }
  };

  const signIn = () => {
    if (waiting) return;
    setWaiting(true);
    setCopied(false);
    attempt.current = startBrowserSignIn(
      serverUrl,
      onEnd,
      apiClient,
      (link, reason) => setShownLink({ link, reason }),
      setCode,
    );
  };

  const copyLink = async () => {
    if (shownLink) setCopied(await copyText(shownLink.link));
  };
  const openLink = () => {
    if (!shownLink) return;
    setOpenError(null);
    invoke("plugin:shell|open", { path: shownLink.link }).catch((err: unknown) =>
      setOpenError(err instanceof Error ? err.message : String(err)),
    );
  };

  const chooseServer = (id: ServerId) => {
    // The one already chosen changes nothing; another signs out of this one, said first.
    if (id !== serverId) setAskSwitch(id);
  };
  const label = (id: ServerId) => SERVER_OPTIONS.find((o) => o.id === id)!.label;

  return (
    <div className="relative flex h-full items-center justify-center bg-background">
      <div className="flex w-full max-w-sm flex-col items-center gap-4 rounded-xl border bg-card p-8 shadow-sm">
        <div className="flex size-16 items-center justify-center rounded-2xl bg-primary text-primary-foreground">
          <Keyboard className="size-8" aria-hidden />
        </div>
        <h1 className="text-xl font-semibold">{t("login.title")}</h1>
        <p className="text-center text-sm text-muted-foreground">
          {t("login.tagline", { platform: desktopName() })}
        </p>
        {reach === "down" || reach === "checking" ? (
          <div
            role="alert"
            data-testid="service-unreachable"
            className="flex w-full flex-col gap-2 rounded-lg border border-destructive/40 bg-destructive/10 p-3 text-sm"
          >
            <div className="flex items-start gap-2">
              <ServerOff className="mt-0.5 size-4 shrink-0 text-destructive" aria-hidden />
              <span className="font-medium">{t("login.unreachable", { address: serverUrl })}</span>
            </div>
            <p className="text-xs text-muted-foreground">{t("login.unreachableHint")}</p>
            <Button
              size="sm"
              variant="outline"
              className="self-end"
              disabled={reach === "checking"}
              onClick={() => void checkLocal(true)}
            >
              <RefreshCw className={cn(reach === "checking" && "animate-spin")} aria-hidden />
              {t("login.retry")}
            </Button>
          </div>
        ) : null}
        <Button size="lg" className="w-full" onClick={signIn} disabled={waiting || reach !== "up"}>
          {waiting && <Loader2 className="animate-spin" aria-hidden />}
          {waiting ? t("login.waiting") : t("login.signInWithBrowser")}
        </Button>
        {waiting && code ? (
          <div data-testid="sign-in-code" className="flex w-full flex-col items-center gap-1">
            <p className="text-center text-xs text-muted-foreground">{t("login.code")}</p>
            <output className="rounded-md border bg-muted/40 px-3 py-1 font-mono text-lg font-semibold tracking-widest">
              {code}
            </output>
          </div>
        ) : null}
        {shownLink ? (
          <div
            data-testid="sign-in-link"
            className="flex w-full flex-col gap-2 rounded-lg border bg-muted/40 p-3 text-sm"
          >
            <p>{t("login.linkNotOpened", { msg: shownLink.reason })}</p>
            <code className="rounded bg-background px-2 py-1 text-xs break-all select-all">
              {shownLink.link}
            </code>
            <div className="flex justify-end gap-2">
              <Button size="sm" variant="outline" onClick={() => void copyLink()}>
                <Copy aria-hidden />
                {copied ? t("login.copied") : t("login.copy")}
              </Button>
              <Button size="sm" variant="outline" onClick={openLink}>
                <ExternalLink aria-hidden />
                {t("login.open")}
              </Button>
            </div>
            {openError ? (
              <p className="text-xs text-destructive">
                {t("login.openFailed", { msg: openError })}
              </p>
            ) : null}
          </div>
        ) : (
          <p className="text-center text-xs text-muted-foreground">{t("login.hint")}</p>
        )}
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
            onClick={() => chooseServer(o.id)}
          >
            {o.label}
          </Button>
        ))}
      </div>
      <Dialog open={askSwitch !== null} onOpenChange={(open) => !open && setAskSwitch(null)}>
        {askSwitch !== null ? (
          <DialogContent
            title={t("login.switchTitle", { server: label(askSwitch) })}
            description={t("login.switchBody", { from: label(serverId), server: label(askSwitch) })}
            footer={
              <>
                <Button variant="ghost" onClick={() => setAskSwitch(null)}>
                  {t("login.cancel")}
                </Button>
                <Button
                  onClick={() => {
                    setServerId(askSwitch);
                    setAskSwitch(null);
                  }}
                >
                  {t("login.switchConfirm")}
                </Button>
              </>
            }
          />
        ) : null}
      </Dialog>
    </div>
  );
}
