import {
  BookOpen,
  Download,
  FileCode,
  History,
  Keyboard,
  LogOut,
  Monitor,
  Moon,
  OctagonX,
  Plus,
  RefreshCw,
  Square,
  Sun,
} from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { useMacros, type MacroRecord } from "@/api/macros";
import { useProfiles, type ProfileRecord } from "@/api/profiles";
import { useScripts, type ScriptRecord } from "@/api/scripts";
import { LOWER_NAV, UPPER_NAV } from "@/app/navigation";
import {
  CommandDialog,
  CommandHint,
  CommandMenu,
  type CommandEntry,
  type CommandSection,
} from "@/components/ui/command";
import { holdKeysForDialog } from "@/components/ui/keyHold";
import { signOut } from "@/features/auth/signOut";
import { useServiceLinks } from "@/features/settings/links";
import { checkForUpdatesFromPalette } from "@/features/updates/paletteCheck";
import { useRunningScriptIds } from "@/features/statusbar/coreActivity";
import { cn } from "@/lib/cn";
import { useThemeStore } from "@/stores/theme";
import {
  editedMacroId,
  forceSync,
  macroPath,
  nextTheme,
  openDocumentation,
  stopAllMacros,
  stopAllScripts,
  switchTheme,
} from "./actions";
import { loadRecent, pushRecent, type RecentEntry } from "./recent";

/** How long pointer hovering is ignored after a key moved the selection. */
const KEY_NAVIGATION_HOLD_MS = 100;
const NAVIGATION_KEYS = new Set(["ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

const THEME_ICONS = { system: Monitor, light: Sun, dark: Moon } as const;

interface Entry {
  /** The search text the filter matches. */
  value: string;
  icon: ReactNode;
  label: string;
  /** A record's is worked out only when its row is drawn. */
  hint?: ReactNode | (() => ReactNode);
  highlighted?: boolean;
  /** Put at the front of the recent list before the action runs. */
  recent?: RecentEntry;
  run: () => unknown;
}

interface Group {
  heading: string;
  entries: Entry[];
  onlyWithoutSearch?: boolean;
}

const KEYBOARD_ICON = <Keyboard />;
const FILE_ICON = <FileCode />;
const NO_MACROS: MacroRecord[] = [];
const NO_PROFILES: ProfileRecord[] = [];
const NO_SCRIPTS: ScriptRecord[] = [];

/** A menu row for `entry`; selecting it goes through `select`. */
function commandEntry(entry: Entry, select: (entry: Entry) => void): CommandEntry {
  return {
    value: entry.value,
    current: entry.highlighted,
    className: cn(entry.highlighted && "bg-primary/10 text-primary"),
    onSelect: () => select(entry),
    render: () => {
      const hint = typeof entry.hint === "function" ? entry.hint() : entry.hint;
      return (
        <>
          {entry.icon}
          <span className="truncate">{entry.label}</span>
          {hint !== undefined && <CommandHint>{hint}</CommandHint>}
        </>
      );
    },
  };
}

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** The searchable menu of sections, records and global actions, toggled by Ctrl+K. */
export function CommandPalette() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [recent, setRecent] = useState<RecentEntry[]>([]);

  const changeOpen = (next: boolean) => {
    if (next) {
      setRecent(loadRecent());
      setSearch("");
    }
    setOpen(next);
  };
  const close = useCallback(() => setOpen(false), []);
  const changeOpenRef = useRef(changeOpen);
  const openRef = useRef(open);
  useEffect(() => {
    changeOpenRef.current = changeOpen;
    openRef.current = open;
  });

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      // Ctrl+Shift+K reports "K" and is left alone.
      if (e.key !== "k" || !(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      // Taken before the element in focus sees it: the code editor keeps Ctrl+K for chords of
      // its own and would never let it bubble up.
      e.stopPropagation();
      // Keys typed on at once go to the search field, however long the menu takes to draw.
      if (!openRef.current) holdKeysForDialog();
      changeOpenRef.current(!openRef.current);
    };
    window.addEventListener("keydown", onKeyDown, { capture: true });
    return () => window.removeEventListener("keydown", onKeyDown, { capture: true });
  }, []);

  return (
    <CommandDialog
      open={open}
      onOpenChange={changeOpen}
      title={t("commandPalette.title")}
      description={t("commandPalette.description")}
    >
      <PaletteMenu
        search={search}
        onSearch={setSearch}
        recent={recent}
        onRecent={setRecent}
        close={close}
      />
    </CommandDialog>
  );
}

interface PaletteMenuProps {
  search: string;
  onSearch: (search: string) => void;
  recent: RecentEntry[];
  onRecent: (list: RecentEntry[]) => void;
  close: () => void;
}

/** The open palette; its records are read only while it is open. */
function PaletteMenu({ search, onSearch, recent, onRecent, close }: PaletteMenuProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const macros = useMacros().data ?? NO_MACROS;
  const profiles = useProfiles().data ?? NO_PROFILES;
  const scripts = useScripts().data ?? NO_SCRIPTS;
  const runningScripts = useRunningScriptIds();
  const theme = useThemeStore((s) => s.theme);
  const { docs } = useServiceLinks();
  // While the keys move the selection, a pointer resting on the list must not take it back.
  const pointerHeld = useRef(false);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(holdTimer.current), []);

  // The records' entries are made once per list: `onRecent` and `close` keep their identity.
  const select = useCallback(
    (entry: Entry) => {
      if (entry.recent) onRecent(pushRecent(entry.recent));
      close();
      void entry.run();
    },
    [onRecent, close],
  );

  const editing = editedMacroId(pathname);
  const openMacro = useMemo(
    () => (id: string) => () => {
      const macro = macros.find((m) => m.id === id);
      navigate(macroPath(macro ?? { id }, profiles));
    },
    [macros, profiles, navigate],
  );
  const openScript = useMemo(
    () => (id: string) => () => navigate(`/scripts?select=${encodeURIComponent(id)}`),
    [navigate],
  );

  const macroSection = useMemo((): CommandSection | null => {
    if (macros.length === 0) return null;
    return {
      heading: t("nav.macros"),
      entries: macros.map((m) => {
        const label = m.name || t("common.unnamed");
        return commandEntry(
          {
            value: `macro ${label} ${m.id}`,
            icon: KEYBOARD_ICON,
            label,
            hint: () => {
              const steps = Array.isArray(m.content) ? m.content.length : 0;
              return steps > 0 ? t("macroMeta.events", { count: steps }) : t("macroMeta.empty");
            },
            highlighted: m.id === editing,
            recent: { id: m.id, label, group: "macro" },
            run: openMacro(m.id),
          },
          select,
        );
      }),
    };
  }, [macros, editing, openMacro, select, t]);

  const scriptSection = useMemo((): CommandSection | null => {
    if (scripts.length === 0) return null;
    const running = new Set(runningScripts);
    return {
      heading: t("nav.scripts"),
      entries: scripts.map((s) => {
        const label = s.name || t("common.unnamed");
        const isRunning = running.has(s.id);
        return commandEntry(
          {
            value: `script ${label} ${s.id}`,
            icon: FILE_ICON,
            label,
            hint: (
              <span className={cn(isRunning && "text-emerald-600 dark:text-emerald-400")}>
                {isRunning ? t("scriptMeta.running") : t("scriptMeta.stopped")}
              </span>
            ),
            recent: { id: s.id, label, group: "script" },
            run: openScript(s.id),
          },
          select,
        );
      }),
    };
  }, [scripts, runningScripts, openScript, select, t]);

  const sections = useMemo(() => {
    const go = (path: string) => () => navigate(path);
    const newMacro = go("/macros");
    // The dialog opens once the scripts page has drawn: the name typed meanwhile is kept.
    const newScript = () => {
      holdKeysForDialog();
      return navigate("/scripts?add=1");
    };
    const next = nextTheme(theme);
    const ThemeIcon = THEME_ICONS[theme] ?? Monitor;

    // What a recent "action" entry does again.
    const recentActions: Record<string, () => unknown> = {
      "ctx-new-macro": newMacro,
      "ctx-new-script": newScript,
      "ctx-stop-all-scripts": stopAllScripts,
    };

    const groups: Group[] = [];
    if (recent.length > 0) {
      groups.push({
        heading: t("commandPalette.recent"),
        onlyWithoutSearch: true,
        entries: recent.map((r) => ({
          value: `recent-${r.id}`,
          icon: <History />,
          label: r.label,
          hint: capitalised(t(`commandPalette.${r.group}`)),
          run:
            r.group === "macro"
              ? openMacro(r.id)
              : r.group === "script"
                ? openScript(r.id)
                : (recentActions[r.id] ?? (() => {})),
        })),
      });
    }
    // Current-page entries are remembered as actions under their own ids.
    const pageEntry = (id: string, label: string, icon: ReactNode, run: () => unknown): Entry => ({
      value: `Current page: ${label}`,
      icon,
      label,
      recent: { id, label, group: "action" },
      run,
    });
    const pageEntries = pathname.startsWith("/macros")
      ? [pageEntry("ctx-new-macro", t("commandPalette.newMacro"), <Plus />, newMacro)]
      : pathname.startsWith("/scripts")
        ? [
            pageEntry("ctx-new-script", t("commandPalette.newScript"), <Plus />, newScript),
            pageEntry(
              "ctx-stop-all-scripts",
              t("commandPalette.stopAllScripts"),
              <OctagonX />,
              stopAllScripts,
            ),
          ]
        : [];
    if (pageEntries.length > 0) {
      groups.push({ heading: t("commandPalette.currentPage"), entries: pageEntries });
    }
    groups.push({
      heading: t("commandPalette.navigation"),
      entries: [...UPPER_NAV, ...LOWER_NAV].map((item) => {
        const label = t(`nav.${item.label}`);
        const Icon = item.icon;
        const current = pathname.startsWith(item.to);
        return {
          value: `Go to ${label}`,
          icon: <Icon />,
          label,
          hint: current
            ? t("commandPalette.current")
            : item.to === "/settings"
              ? "Ctrl+,"
              : undefined,
          run: go(item.to),
        };
      }),
    });
    groups.push({
      heading: t("commandPalette.quickActions"),
      entries: [
        { value: "New Macro", icon: <Plus />, label: t("commandPalette.newMacro"), run: newMacro },
        {
          value: "New Script",
          icon: <Plus />,
          label: t("commandPalette.newScript"),
          run: newScript,
        },
      ],
    });
    groups.push({
      heading: t("commandPalette.actions"),
      entries: [
        {
          value: `Switch theme to ${t(`theme.${next}`)}`,
          icon: <ThemeIcon />,
          label: t("commandPalette.switchTheme"),
          hint: `${t(`theme.${theme}`)} → ${t(`theme.${next}`)}`,
          run: switchTheme,
        },
        {
          value: "Stop all scripts emergency",
          icon: <OctagonX />,
          label: t("commandPalette.stopAllScripts"),
          run: stopAllScripts,
        },
        {
          value: "Stop all macros emergency",
          icon: <Square />,
          label: t("commandPalette.stopAllMacros"),
          run: stopAllMacros,
        },
        {
          value: "Force sync cloud",
          icon: <RefreshCw />,
          label: t("commandPalette.forceSync"),
          run: forceSync,
        },
        // The local service has no documentation pages: the entry is left out.
        ...(docs === null
          ? []
          : [
              {
                value: "Open documentation docs",
                icon: <BookOpen />,
                label: t("commandPalette.openDocumentation"),
                run: openDocumentation,
              },
            ]),
        {
          value: "Check for updates",
          icon: <Download />,
          label: t("commandPalette.checkForUpdates"),
          run: checkForUpdatesFromPalette,
        },
        {
          value: "Log out sign out",
          icon: <LogOut />,
          label: t("commandPalette.logOut"),
          run: () => signOut(navigate),
        },
      ],
    });
    const fixed: CommandSection[] = groups.map((group) => ({
      heading: group.heading,
      onlyWithoutSearch: group.onlyWithoutSearch,
      entries: group.entries.map((entry) => commandEntry(entry, select)),
    }));
    return [...fixed, macroSection, scriptSection].filter((s) => s !== null);
  }, [
    recent,
    pathname,
    theme,
    docs,
    macroSection,
    scriptSection,
    openMacro,
    openScript,
    navigate,
    select,
    t,
  ]);

  const holdPointer = (key: string) => {
    if (!NAVIGATION_KEYS.has(key)) return;
    pointerHeld.current = true;
    clearTimeout(holdTimer.current);
    holdTimer.current = setTimeout(() => {
      pointerHeld.current = false;
    }, KEY_NAVIGATION_HOLD_MS);
  };

  return (
    <CommandMenu
      label={t("commandPalette.title")}
      sections={sections}
      search={search}
      onSearch={onSearch}
      placeholder={t("commandPalette.placeholder")}
      empty={t("commandPalette.noResults")}
      onKeyDown={(e) => holdPointer(e.key)}
      onPointerMoveCapture={(e) => {
        if (pointerHeld.current) e.stopPropagation();
      }}
      footer={
        <div className="flex items-center justify-between border-t px-3 py-2 text-[11px] text-muted-foreground">
          <span className="flex items-center gap-1">
            <kbd className="rounded border bg-muted px-1.5 py-0.5 font-mono text-[10px] text-foreground/80">
              {t("commandPalette.shortcut")}
            </kbd>{" "}
            {t("commandPalette.toToggle")}
          </span>
          <span>{t("commandPalette.typeToSearch")}</span>
        </div>
      }
    />
  );
}
