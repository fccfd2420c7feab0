import { ExternalLink, Save, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ScriptRecord } from "@/api/scripts";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { ScriptMarketplaceControl, ScriptSettings } from "@/features/marketplace/ScriptSettings";
import { docsUrl, openInBrowser } from "@/features/settings/links";
import { useAppStore } from "@/stores/app";
import { cn } from "@/lib/cn";
import type { ScriptTab } from "@/stores/editorPrefs";
import { ScriptUI } from "./panel/ScriptUI";
import { StartStopButton } from "./ScriptList";

interface ScriptDetailProps {
  script: ScriptRecord;
  running: boolean;
  toggling: boolean;
  saving: boolean;
  tab: ScriptTab;
  onTab: (tab: ScriptTab) => void;
  onToggle: () => void;
  onDelete: () => void;
  onSave: () => void;
  elements: unknown[];
  /** The editor tab's content; it stays mounted while the overview shows. */
  editorTab: ReactNode;
}

export function ScriptDetail(props: ScriptDetailProps) {
  const { t } = useTranslation();
  const { script, running, tab } = props;
  const tabs: { id: ScriptTab; label: string }[] = [
    { id: "overview", label: t("scripts.overview") },
    { id: "editor", label: t("scripts.editorTab") },
  ];
  return (
    <div className="flex h-full min-h-0 flex-col">
      <header className="flex items-center gap-3 border-b px-4 py-2">
        <span
          data-testid="script-status"
          data-running={running || undefined}
          aria-label={running ? t("scripts.running") : t("scripts.stopped")}
          className="relative flex size-2.5 shrink-0"
        >
          {running && (
            <span className="absolute inline-flex size-full animate-ping rounded-full bg-emerald-400 opacity-60" />
          )}
          <span
            className={cn(
              "relative inline-flex size-2.5 rounded-full",
              running ? "bg-emerald-500" : "bg-muted-foreground/40",
            )}
          />
        </span>
        <h2 className="min-w-0 truncate text-sm font-semibold">
          {script.name ?? t("scripts.unnamed")}
        </h2>
        <div role="tablist" className="ml-2 flex gap-1 rounded-md bg-muted p-0.5">
          {tabs.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => props.onTab(id)}
              className={cn(
                "rounded px-2.5 py-1 text-xs font-medium",
                tab === id
                  ? "bg-background text-foreground shadow-xs"
                  : "text-muted-foreground hover:text-foreground",
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="ml-auto flex items-center gap-2">
          <Tooltip content={t("scripts.deleteScript")}>
            <Button
              size="icon"
              variant="ghost"
              aria-label={t("scripts.deleteScript")}
              onClick={props.onDelete}
            >
              <Trash2 />
            </Button>
          </Tooltip>
          <span aria-hidden className="h-5 w-px bg-border" />
          <ScriptMarketplaceControl script={script} />
          {/* Kept in place but unseen on the overview, so no button moves between the tabs. */}
          <Tooltip content={t("scripts.saveScript")}>
            <Button
              size="icon"
              variant="ghost"
              aria-label={t("scripts.saveScript")}
              aria-hidden={tab !== "editor" || undefined}
              data-testid="save-script"
              disabled={props.saving}
              onClick={props.onSave}
              className={cn(tab !== "editor" && "invisible")}
            >
              <Save />
            </Button>
          </Tooltip>
          <StartStopButton
            running={running}
            busy={props.toggling}
            onClick={props.onToggle}
            size="md"
          />
        </div>
      </header>
      <div role="tabpanel" hidden={tab !== "overview"} className="min-h-0 flex-1 overflow-auto p-4">
        <div className="space-y-4">
          <ScriptSettings script={script} />
          <Overview elements={props.elements} scriptId={script.id} />
        </div>
      </div>
      <div role="tabpanel" hidden={tab !== "editor"} className="min-h-0 flex-1">
        {props.editorTab}
      </div>
    </div>
  );
}

function Overview({ elements, scriptId }: { elements: unknown[]; scriptId: string }) {
  const { t } = useTranslation();
  const uiDocs = docsUrl(
    useAppStore((s) => s.serverId),
    "modules/uibuilder/",
  );
  if (elements.length > 0) {
    return (
      <section className="rounded-lg border p-4">
        <h3 className="mb-3 text-sm font-semibold">{t("scripts.controls")}</h3>
        <ScriptUI elements={elements} scriptId={scriptId} />
      </section>
    );
  }
  return (
    <div className="flex flex-col items-center rounded-lg border border-dashed px-6 py-10 text-center">
      <h3 className="text-sm font-semibold">{t("scripts.noControls")}</h3>
      <p className="mt-1 text-xs text-muted-foreground">{t("scripts.noControlsText")}</p>
      {uiDocs && (
        <button
          type="button"
          className="mt-3 inline-flex items-center gap-1 text-xs font-medium text-primary hover:underline"
          onClick={() => void openInBrowser(uiDocs).catch(() => {})}
        >
          {t("scripts.learnUi")}
          <ExternalLink className="size-3" />
        </button>
      )}
    </div>
  );
}
