import { useQueryClient } from "@tanstack/react-query";
import {
  BookOpen,
  Check,
  Code2,
  Cpu,
  Download,
  Loader2,
  LogOut,
  RefreshCw,
  SlidersHorizontal,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { invoke } from "@/bridge";
import { Button } from "@/components/ui/button";
import { signOut } from "@/features/auth/signOut";
import { useUpdateActions } from "@/features/updates/useUpdateActions";
import { focusRing } from "@/components/ui/focus";
import { cn } from "@/lib/cn";
import { AccountSection } from "./AccountSection";
import { openInBrowser, useServiceLinks } from "./links";

export const SECTIONS = ["general", "editor", "hid"] as const;
export type SectionId = (typeof SECTIONS)[number];

const SECTION_ICONS: Record<SectionId, LucideIcon> = {
  general: SlidersHorizontal,
  editor: Code2,
  hid: Cpu,
};

interface SettingsSidebarProps {
  active: SectionId;
  onNavigate: (id: SectionId) => void;
}

function UpdateButton() {
  const { t } = useTranslation();
  const {
    availableUpdate,
    restartPending,
    installing,
    checking,
    upToDate,
    handleInstall,
    handleCheckNow,
  } = useUpdateActions();
  if (availableUpdate) {
    return (
      <Button
        size="sm"
        className="w-full"
        disabled={installing}
        onClick={() => void handleInstall()}
      >
        {installing ? <Loader2 className="animate-spin" /> : <Download />}
        {installing
          ? t("settings.installing")
          : restartPending
            ? t("settings.restartToUpdate")
            : t("settings.updateTo", { version: availableUpdate.version })}
      </Button>
    );
  }
  return (
    <Button
      variant="outline"
      size="sm"
      className="w-full"
      disabled={checking}
      onClick={() => void handleCheckNow()}
    >
      {checking ? (
        <RefreshCw className="animate-spin" />
      ) : upToDate ? (
        <Check className="text-emerald-600 dark:text-emerald-400" />
      ) : (
        <RefreshCw />
      )}
      {checking
        ? t("settings.checking")
        : upToDate
          ? t("settings.upToDate")
          : t("settings.checkForUpdates")}
    </Button>
  );
}

function VersionBlock() {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke("plugin:app|version").then(
      (v) => live && setVersion(v),
      (err: unknown) => console.error("application version:", err),
    );
    return () => {
      live = false;
    };
  }, []);

  const { docs } = useServiceLinks();
  const openDocs = (url: string) =>
    openInBrowser(url).catch((err: unknown) => {
      console.error("open documentation:", err);
      toast.error(t("settings.browserFailed"));
    });

  return (
    <div className="space-y-2 text-sm">
      <div className="flex items-baseline gap-1.5">
        <span className="text-muted-foreground">{t("settings.version")}</span>
        <span className="font-mono text-xs" data-testid="app-version">
          {version ?? "…"}
        </span>
      </div>
      <UpdateButton />
      {docs && (
        <Button
          variant="ghost"
          size="sm"
          className="h-auto px-0 py-0.5 text-primary hover:bg-transparent hover:text-primary hover:underline"
          onClick={() => void openDocs(docs)}
        >
          <BookOpen />
          {t("settings.documentation")}
        </Button>
      )}
    </div>
  );
}

export function SettingsSidebar({ active, onNavigate }: SettingsSidebarProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [leaving, setLeaving] = useState(false);

  const logOut = async () => {
    setLeaving(true);
    // The page's own cache too: the next account must not see this one's records.
    queryClient.clear();
    try {
      await signOut((path) => navigate(path));
    } finally {
      setLeaving(false);
    }
  };

  return (
    <div className="flex h-full flex-col">
      <div className="min-h-0 flex-1 space-y-5 overflow-y-auto p-5">
        <h1 className="text-lg font-semibold">{t("settings.title")}</h1>
        <AccountSection />
        <div className="h-px bg-border" />
        <nav className="space-y-1" aria-label={t("settings.title")}>
          {SECTIONS.map((id) => {
            const Icon = SECTION_ICONS[id];
            const isActive = id === active;
            return (
              <button
                key={id}
                type="button"
                aria-current={isActive ? "true" : undefined}
                onClick={() => onNavigate(id)}
                className={cn(
                  "flex w-full items-center gap-2.5 rounded-md px-3 py-2 text-sm font-medium transition-colors",
                  focusRing.control,
                  isActive
                    ? "bg-primary/10 text-primary"
                    : "text-muted-foreground hover:bg-accent hover:text-accent-foreground",
                )}
              >
                <Icon className="size-4 shrink-0" />
                {t(`settings.${id}`)}
              </button>
            );
          })}
        </nav>
        <div className="h-px bg-border" />
        <VersionBlock />
      </div>
      <div className="border-t p-4">
        <Button
          variant="ghost"
          className="w-full justify-start text-destructive-foreground hover:bg-destructive/10 hover:text-destructive-foreground"
          disabled={leaving}
          onClick={() => void logOut()}
        >
          <LogOut />
          {t("settings.logOut")}
        </Button>
      </div>
    </div>
  );
}
