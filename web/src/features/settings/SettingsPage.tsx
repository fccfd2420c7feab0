import { Code2, Cpu, KeyRound, SlidersHorizontal, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { apiClient } from "@/api/client";
import { invoke } from "@/bridge";
import { MasterDetailLayout } from "@/components/MasterDetailLayout";
import { useAuthStore } from "@/features/auth/authStore";
import { UpdateBanner } from "@/features/updates/UpdateBanner";
import { EditorPrefsSectionContent } from "./EditorPrefsSectionContent";
import { GeneralSection } from "./GeneralSection";
import { HidDevicesSection } from "./HidDevicesSection";
import { SCROLL_MARGIN, TRACKING_PAUSE_MS, nearestSection } from "./scrollTracking";
import { SECTIONS, SettingsSidebar, type SectionId } from "./SettingsSidebar";

/** Focus and visibility often arrive together; one `/me` answers both. */
export const ACCOUNT_REFRESH_GAP_MS = 800;

const cardId = (id: SectionId) => `settings-${id}`;

const CARDS: { id: SectionId; icon: LucideIcon; description: string; body: () => ReactNode }[] = [
  {
    id: "general",
    icon: SlidersHorizontal,
    description: "settings.generalDescription",
    body: GeneralSection,
  },
  {
    id: "editor",
    icon: Code2,
    description: "settings.editorDescription",
    body: EditorPrefsSectionContent,
  },
  { id: "hid", icon: Cpu, description: "settings.hidDescription", body: HidDevicesSection },
];

interface CardProps {
  id: SectionId;
  icon: LucideIcon;
  title: string;
  description: string;
  children: ReactNode;
}

function SettingsCard({ id, icon: Icon, title, description, children }: CardProps) {
  return (
    <section
      id={cardId(id)}
      aria-labelledby={`${cardId(id)}-title`}
      className="rounded-xl border bg-card text-card-foreground shadow-xs"
    >
      <header className="space-y-1 border-b px-6 py-4">
        <h2 id={`${cardId(id)}-title`} className="flex items-center gap-2 font-semibold">
          <Icon className="size-4 text-muted-foreground" />
          {title}
        </h2>
        <p className="text-sm text-muted-foreground">{description}</p>
      </header>
      <div className="px-6 py-5">{children}</div>
    </section>
  );
}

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
      className="flex items-start gap-2 rounded-lg border bg-muted/40 p-3 text-sm"
    >
      <KeyRound className="mt-0.5 size-4 shrink-0 text-muted-foreground" aria-hidden />
      <span>{t("settings.tokenInFile", { file })}</span>
    </p>
  );
}

/** Fetches the user again when the window comes back, at most once per gap. */
function useAccountRefresh() {
  const last = useRef(Number.NEGATIVE_INFINITY);
  useEffect(() => {
    const refresh = () => {
      if (!useAuthStore.getState().isLoggedIn) return;
      if (document.visibilityState === "hidden") return;
      const now = Date.now();
      if (now - last.current < ACCOUNT_REFRESH_GAP_MS) return;
      last.current = now;
      apiClient.getMe().then(
        (user) => {
          // A sign-out while the answer was on its way stands.
          if (useAuthStore.getState().isLoggedIn) useAuthStore.getState().setUser(user);
        },
        () => {},
      );
    };
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, []);
}

export function SettingsPage() {
  const { t } = useTranslation();
  const [active, setActive] = useState<SectionId>("general");
  const pane = useRef<HTMLDivElement>(null);
  const paused = useRef(false);
  const pauseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useAccountRefresh();

  useEffect(() => () => clearTimeout(pauseTimer.current), []);

  const goTo = useCallback((id: SectionId) => {
    setActive(id);
    const el = pane.current;
    const card = document.getElementById(cardId(id));
    if (!el || !card) return;
    // The smooth scroll passes other cards; the clicked link keeps the highlight meanwhile.
    paused.current = true;
    clearTimeout(pauseTimer.current);
    pauseTimer.current = setTimeout(() => {
      paused.current = false;
    }, TRACKING_PAUSE_MS);
    const top =
      el.scrollTop +
      card.getBoundingClientRect().top -
      el.getBoundingClientRect().top -
      SCROLL_MARGIN;
    el.scrollTo?.({ top, behavior: "smooth" });
  }, []);

  const track = useCallback(() => {
    const el = pane.current;
    if (paused.current || !el) return;
    const paneTop = el.getBoundingClientRect().top;
    const cards = SECTIONS.flatMap((id) => {
      const card = document.getElementById(cardId(id));
      return card ? [{ id, top: card.getBoundingClientRect().top }] : [];
    });
    const next = nearestSection(cards, paneTop);
    if (next) setActive(next);
  }, []);

  const detail = (
    <div ref={pane} onScroll={track} data-testid="settings-pane" className="h-full overflow-y-auto">
      <div className="mx-auto max-w-[896px] space-y-6 p-6">
        <UpdateBanner />
        <TokenFileNotice />
        {CARDS.map(({ id, icon, description, body: Body }) => (
          <SettingsCard
            key={id}
            id={id}
            icon={icon}
            title={t(`settings.${id}`)}
            description={t(description)}
          >
            <Body />
          </SettingsCard>
        ))}
      </div>
    </div>
  );

  return (
    <MasterDetailLayout
      listPane={<SettingsSidebar active={active} onNavigate={goTo} />}
      detailPane={detail}
    />
  );
}
