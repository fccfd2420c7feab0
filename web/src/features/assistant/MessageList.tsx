// The conversation as the panel draws it: bubbles, thoughts, tool lines with their results,
// groups of tool turns, summaries, the waiting indicator and an answer's code-block actions.
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { AlertCircle, Check, ChevronRight, Loader2, Undo2, Wrench } from "lucide-react";
import type { ChatMessage, TextBlock, ToolResultBlock, ToolUseBlock } from "@/api/chats";
import { Button } from "@/components/ui/button";
import { SelectMenu } from "@/components/ui/select-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { ProseMarkdown } from "@/lib/markdown";
import {
  answerText,
  buildDisplayMessages,
  buildRows,
  charsLabel,
  codeBlockLabel,
  elapsedLabel,
  extractCodeBlocks,
  hasInput,
  isThought,
  isToolResultsOnly,
  thinkingTail,
  thoughtDurationMs,
  thoughtLabel,
  toolCallsOf,
  toolDisplayName,
  toolInputPreview,
  type CodeBlock,
  type DisplayItem,
} from "./display";

export type ApplyMode = "insert" | "replace_selection" | "replace_all";

const APPLY_BUTTONS = [
  ["insert", "assistant.insert"],
  ["replace_selection", "assistant.replaceSelection"],
  ["replace_all", "assistant.replaceScript"],
] as const;

function Fold({
  label,
  icon,
  children,
  className,
}: {
  label: React.ReactNode;
  icon?: React.ReactNode;
  children?: React.ReactNode;
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className={cn("text-xs", className)}>
      <button
        type="button"
        className="flex items-center gap-1.5 text-muted-foreground hover:text-foreground"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <ChevronRight className={cn("size-3 transition-transform", open && "rotate-90")} />
        {icon}
        <span>{label}</span>
      </button>
      {open && children ? <div className="mt-1 ml-4 space-y-1">{children}</div> : null}
    </div>
  );
}

const MonoBox = ({ children }: { children: React.ReactNode }) => (
  <pre className="max-h-60 overflow-auto rounded border bg-muted/40 p-2 font-mono text-[11px] whitespace-pre-wrap">
    {children}
  </pre>
);

function ToolLine({
  call,
  result,
  waiting,
}: {
  call: ToolUseBlock;
  result: ToolResultBlock | undefined;
  waiting: boolean;
}) {
  const { t } = useTranslation();
  const name = toolDisplayName(call.name);
  if (waiting)
    return (
      <div
        className="flex items-center gap-1.5 text-xs text-muted-foreground"
        data-testid="tool-line"
      >
        <Loader2 className="size-3 animate-spin" aria-label="running" />
        <Wrench className="size-3" />
        <span>{name}</span>
      </div>
    );
  const icon = result ? (
    <Check className="size-3 text-green-600" aria-label="done" />
  ) : (
    <AlertCircle className="size-3 text-amber-600" aria-label="no result" />
  );
  const text = typeof result?.content === "string" ? result.content : "";
  const openable = hasInput(call.input) || text.trim() !== "";
  if (!openable)
    return (
      <div
        className="flex items-center gap-1.5 pl-4 text-xs text-muted-foreground"
        data-testid="tool-line"
      >
        {icon}
        <span>{name}</span>
      </div>
    );
  return (
    <Fold label={name} icon={icon} className="tool-line">
      <div className="text-[11px] font-medium">{t("assistant.input")}</div>
      <MonoBox>{toolInputPreview(call.input)}</MonoBox>
      <div className="text-[11px] font-medium">{t("assistant.result")}</div>
      <MonoBox>{text}</MonoBox>
    </Fold>
  );
}

function ResultRow({ result }: { result: ToolResultBlock }) {
  const { t } = useTranslation();
  const text = typeof result.content === "string" ? result.content : JSON.stringify(result.content);
  return (
    <Fold label={`${t("assistant.result")} · ${charsLabel(text.length)}`}>
      <MonoBox>{text}</MonoBox>
    </Fold>
  );
}

export function WaitingIndicator({ status, thinking }: { status: string; thinking: string }) {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const id = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(id);
  }, []);
  const tail = status ? "" : thinkingTail(thinking);
  return (
    <div className="flex items-center gap-2 text-xs text-muted-foreground" data-testid="waiting">
      <span className="flex gap-0.5" aria-hidden>
        {[0, 1, 2].map((i) => (
          <span
            key={i}
            className="size-1.5 animate-bounce rounded-full bg-current"
            style={{ animationDelay: `${i * 120}ms` }}
          />
        ))}
      </span>
      <span data-testid="elapsed">{elapsedLabel(seconds)}</span>
      {status ? (
        <span className="text-amber-600">{status}</span>
      ) : tail ? (
        <span className="truncate">{tail}</span>
      ) : null}
    </div>
  );
}

export function CodeBlockActions({
  markdown,
  onPreview,
  disabled,
}: {
  markdown: string;
  onPreview: (mode: ApplyMode, block: CodeBlock) => void;
  disabled: boolean;
}) {
  const { t } = useTranslation();
  const blocks = useMemo(() => extractCodeBlocks(markdown), [markdown]);
  // The choice holds for the answer it was made on; a changed answer starts at its last block.
  const [choice, setChoice] = useState<{ markdown: string; index: number } | null>(null);
  const chosen = choice?.markdown === markdown ? choice.index : null;
  if (blocks.length === 0) return null;
  const index = chosen ?? blocks.length - 1;
  const block = blocks[index]!;
  return (
    <div className="mt-2 flex flex-wrap items-center gap-1.5" data-testid="code-actions">
      {blocks.length > 1 ? (
        <SelectMenu
          aria-label="Code block"
          value={String(index)}
          onValueChange={(v) => setChoice({ markdown, index: Number(v) })}
          options={blocks.map((b, i) => ({
            value: String(i),
            label: codeBlockLabel(b, i, blocks.length),
          }))}
          className="h-7 w-auto max-w-64 pl-2 text-[11px]"
        />
      ) : null}
      {APPLY_BUTTONS.map(([mode, label]) => (
        <Button
          key={mode}
          size="sm"
          variant="outline"
          disabled={disabled}
          onClick={() => onPreview(mode, block)}
        >
          {t(label)}
        </Button>
      ))}
    </div>
  );
}

export interface MessageListProps {
  messages: ChatMessage[];
  busy: boolean;
  status: string;
  thinking: string;
  theme: "light" | "dark";
  onPreview: (mode: ApplyMode, block: CodeBlock) => void;
  onRevert: (index: number) => void;
}

export function MessageList({
  messages,
  busy,
  status,
  thinking,
  theme,
  onPreview,
  onRevert,
}: MessageListProps) {
  const { t } = useTranslation();
  const items = useMemo(() => buildDisplayMessages(messages), [messages]);
  const rows = useMemo(() => buildRows(items), [items]);
  const last = messages.length - 1;
  const placeholderIndex = busy && messages[last]?.role === "assistant" ? last : -1;

  const toolLines = (item: DisplayItem) => {
    const waitingFor = busy && item.index === placeholderIndex - 1 && item.results.length === 0;
    return toolCallsOf(item.message).map((call) => (
      <ToolLine
        key={call.id}
        call={call}
        result={item.results.find((r) => r.tool_use_id === call.id)}
        waiting={waitingFor}
      />
    ));
  };

  const drawItem = (item: DisplayItem, prevIsSummary: boolean) => {
    const m = item.message;
    const isPlaceholder = item.index === placeholderIndex;
    if (item.kind === "tool_activity") {
      const texts = Array.isArray(m.content)
        ? m.content.filter((b) => b.type === "text" && !isThought(b) && b.text.trim() !== "")
        : [];
      return (
        <div key={item.index} className={cn("space-y-1 pl-2", m.condensed && "opacity-50")}>
          {texts.map((b, i) =>
            b.type === "text" ? <ProseMarkdown key={i} content={b.text} theme={theme} /> : null,
          )}
          {toolLines(item)}
        </div>
      );
    }
    if (m.is_summary) {
      const text = typeof m.content === "string" ? m.content : answerText(m);
      return (
        <div key={item.index}>
          {prevIsSummary ? null : (
            <div className="my-2 text-center text-[11px] text-muted-foreground">
              {t("assistant.condensedDivider")}
            </div>
          )}
          <div className="rounded-md border border-dashed p-2">
            <Fold label={`${t("assistant.summary")} — ${text.split("\n")[0] ?? ""}`}>
              <ProseMarkdown content={text} theme={theme} />
            </Fold>
          </div>
        </div>
      );
    }
    if (m.role === "user") {
      const resultsOnly = isToolResultsOnly(m);
      return (
        <div
          key={item.index}
          className={cn(
            "group relative rounded-md p-2 text-sm",
            resultsOnly ? "border border-dashed" : "ml-8 bg-primary/10",
            m.condensed && "opacity-50",
          )}
          data-testid="user-message"
        >
          {typeof m.content === "string" ? (
            <ProseMarkdown content={m.content} theme={theme} />
          ) : m.content.length === 0 ? (
            t("assistant.empty_content")
          ) : (
            m.content.map((b, i) =>
              b.type === "tool_result" ? (
                <ResultRow key={i} result={b} />
              ) : b.type === "text" ? (
                <ProseMarkdown key={i} content={b.text} theme={theme} />
              ) : null,
            )
          )}
          {m.script_snapshot != null && !resultsOnly && !busy ? (
            <Tooltip content={t("assistant.revert")}>
              <button
                type="button"
                aria-label={t("assistant.revert")}
                className="absolute top-1 right-1 rounded p-0.5 opacity-0 group-hover:opacity-100 focus-visible:opacity-100 hover:bg-accent"
                onClick={() => onRevert(item.index)}
              >
                <Undo2 className="size-3" />
              </button>
            </Tooltip>
          ) : null}
        </div>
      );
    }
    // An assistant answer.
    const blocks = typeof m.content === "string" ? null : m.content;
    const text = answerText(m);
    const empty = (blocks === null && m.content === "") || (blocks !== null && blocks.length === 0);
    return (
      <div
        key={item.index}
        className={cn("rounded-md border p-2 text-sm", m.condensed && "opacity-50")}
        data-testid="assistant-message"
      >
        {isPlaceholder && text.trim() === "" ? (
          <WaitingIndicator status={status} thinking={thinking} />
        ) : empty ? (
          t("assistant.empty_content")
        ) : blocks === null ? (
          <ProseMarkdown content={m.content as string} theme={theme} />
        ) : (
          <>
            {isPlaceholder
              ? null
              : (blocks.filter(isThought) as TextBlock[]).map((b, i) => (
                  <Fold key={`t${i}`} label={thoughtLabel(thoughtDurationMs(b))}>
                    <MonoBox>{b.text}</MonoBox>
                  </Fold>
                ))}
            {blocks.map((b, i) =>
              b.type === "text" && !isThought(b) && b.text.trim() !== "" ? (
                <ProseMarkdown key={i} content={b.text} theme={theme} />
              ) : null,
            )}
          </>
        )}
        {!isPlaceholder && text.trim() !== "" ? (
          <CodeBlockActions
            markdown={text}
            onPreview={onPreview}
            disabled={busy && item.index === last}
          />
        ) : null}
      </div>
    );
  };

  return (
    <div className="space-y-2">
      {rows.map((row, i) => {
        if (row.type === "group") {
          const calls = row.items.reduce((n, it) => n + toolCallsOf(it.message).length, 0);
          return (
            <Fold
              key={`g${i}`}
              label={t("assistant.toolsUsed", { count: calls })}
              icon={<Check className="size-3 text-green-600" />}
              className="pl-2"
            >
              {row.items.map((it) => (
                <div key={it.index} data-calls={calls}>
                  {toolLines(it)}
                </div>
              ))}
            </Fold>
          );
        }
        const prev = rows[i - 1];
        return drawItem(row.item, prev?.type === "item" && !!prev.item.message.is_summary);
      })}
    </div>
  );
}
