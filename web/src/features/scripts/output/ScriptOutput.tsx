// The log pane under the script editor: the entries the core holds for the script, then
// each new one as it is logged.
import { MessageSquarePlus, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { invoke, listen, release, type ScriptLogEntry } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import {
  buildAssistantSnippetFromLogs,
  buildAssistantSnippetFromSingleLog,
  logColor,
  logTag,
} from "./logFormat";
import { EMPTY_LOG, logAnswer, logCleared, logEvent, type LogView } from "./logMerge";

export interface ScriptOutputProps {
  scriptId: string;
  /** Whether the pane is on screen (the editor tab is shown); scrolling waits for it. */
  visible?: boolean;
  scriptName?: string;
  /** Puts text into the assistant's message box; the hand-over controls exist only with it. */
  onAppendToAssistant?: (text: string) => void;
  className?: string;
}

export function ScriptOutput({
  scriptId,
  visible = true,
  scriptName = "",
  onAppendToAssistant,
  className,
}: ScriptOutputProps) {
  const { t } = useTranslation();
  // The list belongs to one script: another id starts from nothing.
  const [log, setLog] = useState<{ id: string; view: LogView }>({ id: scriptId, view: EMPTY_LOG });
  const entries = useMemo(() => (log.id === scriptId ? log.view.entries : []), [log, scriptId]);
  const [autoScroll, setAutoScroll] = useState(true);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current = true;
    const change = (step: (view: LogView) => LogView) =>
      setLog((l) => ({ id: scriptId, view: step(l.id === scriptId ? l.view : EMPTY_LOG) }));
    // Listening first: an entry logged while the answer is on its way comes as an event.
    const pending = listen("script-log", ({ payload }) => {
      const [id, entry] = payload;
      if (current && id === scriptId) change((v) => logEvent(v, entry));
    });
    invoke("get_script_logs", { scriptId }).then(
      (logs) => {
        // An answer for a script no longer shown, or after the pane closed, is dropped.
        if (current && Array.isArray(logs)) change((v) => logAnswer(v, logs));
      },
      () => {},
    );
    return () => {
      current = false;
      release(pending);
    };
  }, [scriptId]);

  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && autoScroll && visible) el.scrollTop = el.scrollHeight;
  }, [entries, visible, autoScroll]);

  const addAll = () => {
    onAppendToAssistant?.(buildAssistantSnippetFromLogs(entries, scriptName));
    toast.success(t("scriptOutput.added"));
  };
  const addOne = (entry: ScriptLogEntry) => {
    onAppendToAssistant?.(buildAssistantSnippetFromSingleLog(entry, scriptName));
    toast.success(t("scriptOutput.addedLine"));
  };

  return (
    <section
      className={cn("flex h-full min-h-0 flex-col text-xs", className)}
      data-testid="script-output"
    >
      <header className="flex h-8 shrink-0 items-center gap-3 border-b px-2">
        <span className="text-muted-foreground" data-testid="script-output-count">
          {t("scriptOutput.entries", { count: entries.length })}
        </span>
        <div className="flex-1" />
        {onAppendToAssistant && (
          <Tooltip content={t("scriptOutput.addToAssistantTitle")}>
            <Button
              variant="ghost"
              size="sm"
              className="h-6"
              disabled={entries.length === 0}
              onClick={addAll}
            >
              <MessageSquarePlus />
              {t("scriptOutput.addToAssistant")}
            </Button>
          </Tooltip>
        )}
        <label className="flex cursor-pointer items-center gap-1.5">
          <Checkbox
            checked={autoScroll}
            onCheckedChange={(checked) => setAutoScroll(checked === true)}
          />
          {t("scriptOutput.autoScroll")}
        </label>
        <Button
          variant="ghost"
          size="sm"
          className="h-6"
          onClick={() => setLog((l) => ({ id: scriptId, view: logCleared(l.view) }))}
        >
          <Trash2 />
          {t("scriptOutput.clear")}
        </Button>
      </header>
      <div
        ref={listRef}
        role="log"
        className="min-h-0 flex-1 overflow-y-auto px-2 py-1 font-mono leading-5"
        data-testid="script-output-list"
      >
        {entries.map((entry, i) => {
          const tag = logTag(entry.log_type);
          return (
            <div
              // Entries have no identity of their own; the list only grows or empties.
              key={i}
              className={cn("group flex items-start gap-1", logColor(entry.log_type))}
              data-testid="script-output-line"
            >
              <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">
                <span className="text-muted-foreground">{entry.timestamp}</span>{" "}
                {tag && <span className="font-bold">{tag}</span>}
                {tag && " "}
                {entry.message}
              </span>
              {onAppendToAssistant && (
                <Tooltip content={t("scriptOutput.addLineToAssistant")}>
                  <button
                    type="button"
                    className="shrink-0 rounded p-0.5 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-foreground focus-visible:opacity-100"
                    aria-label={t("scriptOutput.addLineToAssistant")}
                    onClick={() => addOne(entry)}
                  >
                    <MessageSquarePlus className="size-3.5" />
                  </button>
                </Tooltip>
              )}
            </div>
          );
        })}
      </div>
    </section>
  );
}

export default ScriptOutput;
