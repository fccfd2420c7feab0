// The assistant panel beside the script editor: the chat with the model on the cloud service,
// the chats and their history, the usage and context meters, and the input. The turn itself
// (rounds, tools, Stop, the bound, the run question) is the turn runner's; this draws it.
import {
  forwardRef,
  lazy,
  Suspense,
  useCallback,
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type RefObject,
} from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import {
  AlertCircle,
  Bot,
  Loader2,
  Play,
  Plus,
  Send,
  Settings2,
  Sparkles,
  Square,
  Trash2,
  Undo2,
} from "lucide-react";
import { ApiError } from "@/api/client";
import {
  useAiUsage,
  useAppendChatMessages,
  useChatPageReader,
  useChatSessions,
  useCondenseSession,
  useCreateChatSession,
  useDeleteChatMessagesFrom,
  useDeleteChatSession,
  useScriptChatExchange,
  type ChatMessage,
  type ExchangeRequest,
} from "@/api/chats";
import { invoke } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { SelectMenu } from "@/components/ui/select-menu";
import { Switch } from "@/components/ui/switch";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { readStored, writeStored } from "@/lib/storage";
import { useThemeStore } from "@/stores/theme";
import type { ScriptEditorHandle } from "@/features/scripts/editor/handle";
import {
  getAutoApplyAiEdits,
  initScriptParser,
  PendingEdits,
  setAutoApplyAiEdits,
  startTurn,
  threeWayMerge,
  type EngineEditor,
} from "./engine";
import { messageDisplayText, type CodeBlock } from "./display";
import { useEditConfirmation } from "./edits/ApplyScriptEditConfirmDialog";
import { PendingEditBar } from "./edits/PendingEditBar";
import { usePendingGuard, type GuardKind } from "./edits/PendingGuardDialog";
import { MessageList, type ApplyMode } from "./MessageList";
import { runTool, runtimeStateText, PANEL_TOOL_TEXTS } from "./panelTools";
import { TurnRunner } from "./turn/turnRunner";

const SideBySideDiff = lazy(() => import("./edits/SideBySideDiff"));

export const PAGE_SIZE = 100;
export const TITLE_CHARS = 50;
export const VERSION_KEY_PREFIX = "qv-chat-version:";

export interface ScriptAssistantHandle {
  appendToInput(text: string): void;
}

export interface ScriptAssistantProps {
  scriptId: string;
  scriptName: string | null;
  apiTypeDefinitions: string | null | undefined;
  currentBody: string;
  editorRef: RefObject<ScriptEditorHandle | null>;
  persistedState: Record<string, unknown> | null;
}

export const chatTitle = (text: string) =>
  text.length > TITLE_CHARS ? text.slice(0, TITLE_CHARS) + "..." : text;

export const versionNotice = (from: string, to: string) =>
  `[Notice: The Quorvanel scripting API was updated from v${from} to v${to}. The TypeScript definitions in the system prompt are authoritative — disregard any API names from earlier in this conversation that are no longer present.]`;

const minutesLeft = (resetAt: number) => {
  const ms = resetAt * 1000 - Date.now();
  return ms < 60_000 ? "< 1m" : `${Math.floor(ms / 60_000)}m`;
};

const barColor = (p: number, red: number, accent: string) =>
  p >= red ? "bg-red-500" : p >= 70 ? "bg-yellow-500" : accent;

/** The editor as the edit engine sees it, read when it is needed. */
const engineEditorOf = (ref: RefObject<ScriptEditorHandle | null>) => (): EngineEditor | null =>
  ref.current as unknown as EngineEditor | null;

/** The last how-to of a missing model, for panels opened after it. */
let lastUnavailable: string | null = null;

const isEmptyPlaceholder = (m: ChatMessage | undefined) =>
  !!m &&
  m.role === "assistant" &&
  messageDisplayText(m).trim() === "" &&
  !(Array.isArray(m.content) && m.content.some((b) => b.type === "tool_use"));

export const ScriptAssistant = forwardRef<ScriptAssistantHandle, ScriptAssistantProps>(
  function ScriptAssistant(
    { scriptId, scriptName, apiTypeDefinitions, currentBody, editorRef, persistedState },
    ref,
  ) {
    const { t } = useTranslation();
    const theme = useThemeStore((s) => s.resolvedTheme);
    const [messages, setMessages] = useState<ChatMessage[]>([]);
    const messagesRef = useRef<ChatMessage[]>([]);
    const setMsgs = useCallback((next: ChatMessage[] | ((m: ChatMessage[]) => ChatMessage[])) => {
      messagesRef.current = typeof next === "function" ? next(messagesRef.current) : next;
      setMessages(messagesRef.current);
    }, []);
    const [hasMore, setHasMoreState] = useState(false);
    const hasMoreRef = useRef(false);
    const setHasMore = useCallback((more: boolean) => {
      hasMoreRef.current = more;
      setHasMoreState(more);
    }, []);
    const [loadingOlder, setLoadingOlder] = useState(false);
    const [chatId, setChatId] = useState<string | null>(null);
    const chatIdRef = useRef<string | null>(null);
    const sessions = useChatSessions(scriptId);
    const chats = useMemo(() => sessions.data ?? [], [sessions.data]);
    const [input, setInput] = useState("");
    const [toolsSwitch, setToolsSwitch] = useState(true);
    const [autoApply, setAutoApply] = useState(getAutoApplyAiEdits);
    const autoApplyRef = useRef(autoApply);
    const runner = useMemo(() => new TurnRunner(), []);
    useEffect(() => () => runner.dispose(), [runner]);
    const { busy, thinking, status, askingRun } = useSyncExternalStore(
      runner.subscribe,
      runner.getState,
    );
    const usage = useAiUsage().data ?? null;
    const readPage = useChatPageReader(scriptId);
    const exchange = useScriptChatExchange();
    const createChat = useCreateChatSession(scriptId);
    const removeChat = useDeleteChatSession(scriptId);
    const appendMessages = useAppendChatMessages(scriptId);
    const deleteMessagesFrom = useDeleteChatMessagesFrom(scriptId);
    const condenseChat = useCondenseSession(scriptId);
    const [context, setContext] = useState<{ input: number; window: number } | null>(null);
    const [notSaved, setNotSaved] = useState(false);
    // The how-to of a missing model stays until the user tries again, also when the script is
    // opened again: without it the panel would look ready.
    const [unavailable, setUnavailable] = useState<string | null>(() => lastUnavailable);
    const showUnavailable = (text: string | null) => {
      lastUnavailable = text;
      setUnavailable(text);
    };
    // Stop in the dialog is the panel's Stop: the turn's abort answers the edit as skipped.
    const confirmation = useEditConfirmation(() => runner.stop());
    const guard = usePendingGuard();
    // With auto-apply on, what the last turn changed, so the chat can take it back.
    const [turnChange, setTurnChange] = useState<{ before: string; after: string } | null>(null);
    const [preview, setPreview] = useState<{
      mode: ApplyMode;
      before: string;
      after: string;
    } | null>(null);
    const historyLoaded = useRef(false);
    const inputRef = useRef<HTMLTextAreaElement>(null);
    const listRef = useRef<HTMLDivElement>(null);
    const following = useRef(true);

    const editor = (): EngineEditor | null => editorRef.current as unknown as EngineEditor | null;
    const pending = useMemo(
      // The getter is called from handlers and effects only, never while rendering.
      // eslint-disable-next-line react-hooks/refs
      () => new PendingEdits(scriptId, engineEditorOf(editorRef)),
      [scriptId, editorRef],
    );
    const pendingState = useSyncExternalStore(pending.subscribe, pending.getState);
    useEffect(() => () => pending.dispose(), [pending]);

    const setChat = (id: string | null) => {
      chatIdRef.current = id;
      setChatId(id);
    };
    const scrollToBottom = () =>
      requestAnimationFrame(() => {
        const el = listRef.current;
        if (el) el.scrollTop = el.scrollHeight;
      });
    const scrollIfFollowing = () => following.current && scrollToBottom();

    useImperativeHandle(ref, () => ({
      appendToInput(text: string) {
        const trimmed = text.trim();
        if (!trimmed) return;
        setInput((cur) => (cur.trim() !== "" ? `${cur}\n\n${trimmed}` : trimmed));
        requestAnimationFrame(() => inputRef.current?.focus());
      },
    }));

    const appVersion = async (): Promise<string | null> => {
      try {
        return await invoke("plugin:app|version", {});
      } catch {
        return null;
      }
    };

    const loadNewest = async (id: string) => {
      const page = await readPage(id, { limit: PAGE_SIZE });
      setMsgs(page.messages);
      setHasMore(page.has_more);
      scrollToBottom();
    };

    // History: once per script when the panel opens.
    useEffect(() => {
      void initScriptParser().catch(() => {});
      pending.restore(currentBody, null);
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [scriptId]);
    // The first list of the script's chats opens the newest; later changes of the list (a
    // chat made or deleted here) open nothing.
    const listSeenFor = useRef<string | null>(null);
    useEffect(() => {
      const list = sessions.data;
      if (!list || listSeenFor.current === scriptId) return;
      listSeenFor.current = scriptId;
      if (list.length === 0 || historyLoaded.current) return;
      historyLoaded.current = true;
      setChat(list[0]!.id);
      loadNewest(list[0]!.id).catch(() => toast.error(t("assistant.historyFailed")));
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [scriptId, sessions.data]);

    const loadOlder = async () => {
      const id = chatIdRef.current;
      const oldest = messagesRef.current[0]?.id;
      if (!id || !hasMore || loadingOlder || !oldest) return;
      setLoadingOlder(true);
      const list = listRef.current;
      const heightBefore = list?.scrollHeight ?? 0;
      try {
        const page = await readPage(id, { limit: PAGE_SIZE, before: oldest });
        if (page.messages.length === 0) setHasMore(false);
        else {
          setMsgs((cur) => [...page.messages, ...cur]);
          setHasMore(page.has_more);
          requestAnimationFrame(() => {
            if (list) list.scrollTop += list.scrollHeight - heightBefore;
          });
        }
      } catch {
        // silent: the button stays for another try
      } finally {
        setLoadingOlder(false);
      }
    };

    const append = async (
      msgs: (ChatMessage & { turn_id: string })[],
      retry: boolean,
      toastOnFail: boolean,
    ) => {
      const id = chatIdRef.current;
      if (!id) return;
      try {
        await appendMessages.mutateAsync({ chatId: id, messages: msgs });
      } catch {
        if (retry) return append(msgs, false, toastOnFail);
        setNotSaved(true);
        if (toastOnFail) toast.error(t("assistant.messageNotSaved"));
      }
    };

    const buildRequest = async (
      history: ChatMessage[],
      extra: {
        digest?: ExchangeRequest["runtime_log_digest"];
        state?: string;
        version: string | null;
      },
    ): Promise<ExchangeRequest> => {
      const ed = editorRef.current;
      const sel = ed?.getSelection();
      return {
        messages: history.map((m) => ({
          role: m.role,
          content: m.content,
          condensed: m.condensed ?? false,
          is_summary: m.is_summary ?? false,
        })),
        script_meta: { script_id: scriptId, script_name: scriptName },
        api_type_definitions: apiTypeDefinitions ?? "",
        current_body: ed ? ed.getValue() : currentBody,
        ...(ed
          ? {
              selection: {
                text: sel?.text ?? "",
                start_line: sel?.startLine ?? 1,
                end_line: sel?.endLine ?? 1,
              },
            }
          : {}),
        ...(extra.digest ? { runtime_log_digest: extra.digest } : {}),
        ...(extra.state ? { script_state: extra.state } : {}),
        ...(extra.version ? { app_version: extra.version } : {}),
        ...(chatIdRef.current ? { session_id: chatIdRef.current } : {}),
        document_version: ed ? ed.getDocumentVersion() : 0,
      };
    };

    const condense = async () => {
      const id = chatIdRef.current;
      if (!id) return;
      try {
        const r = await condenseChat.mutateAsync(id);
        setMsgs((cur) => {
          // The service counts from the chat's first message, which may not be loaded here:
          // the messages it condensed are known by their ids. Only with the whole chat loaded
          // (messages sent in this panel have no id yet) does the count name them by place.
          const out = new Set(r.condensed_ids ?? []);
          let left = hasMoreRef.current ? 0 : r.condensed_count;
          const marked = cur.map((m) => {
            if (m.is_summary) return m;
            const byPlace = left-- > 0;
            return (m.id !== undefined && out.has(m.id)) || byPlace ? { ...m, condensed: true } : m;
          });
          return [
            ...marked,
            {
              role: r.summary_message.role,
              content: r.summary_message.content,
              is_summary: true,
              condensed: false,
            },
          ];
        });
        setContext(null);
        toast.info(t("assistant.condensed"));
      } catch {
        // silent
      }
    };

    const send = () => {
      const text = input.trim();
      if (!text || busy) return;
      if (!apiTypeDefinitions) {
        toast.error(t("assistant.loadingApi"));
        return;
      }
      const ed = editorRef.current;
      const user: ChatMessage = { role: "user", content: text };
      const placeholder: ChatMessage = { role: "assistant", content: "" };
      const snapshot = ed ? ed.getValue() : currentBody;
      setInput("");
      setNotSaved(false);
      setMsgs((cur) => [...cur, user, placeholder]);
      following.current = true;
      scrollToBottom();
      const turnId = crypto.randomUUID();
      let textBefore: string | null = null;
      let edited = false;
      let version: string | null = null;
      let digest: ExchangeRequest["runtime_log_digest"];
      let state: string | undefined;
      const outcome = runner.run({
        prepare: async (signal) => {
          const history: ChatMessage[] = [
            ...messagesRef.current.filter(
              (m) =>
                m !== user && m !== placeholder && !(m.role === "assistant" && m.content === ""),
            ),
            user,
          ];
          const turn = startTurn(editor(), signal);
          textBefore = editorRef.current?.getValue() ?? null;
          version = await appVersion();
          let sent = history;
          if (chatIdRef.current && version) {
            const key = VERSION_KEY_PREFIX + chatIdRef.current;
            const stored = readStored(key);
            if (stored && stored !== version)
              sent = [{ role: "user", content: versionNotice(stored, version) }, ...history];
            if (stored !== version) writeStored(key, version);
          }
          if (!toolsSwitch) {
            try {
              const logs = await invoke("get_script_logs", { scriptId });
              const lastError = [...logs].reverse().find((l) => l.log_type === "Error");
              digest = { line_count: logs.length, last_error: lastError?.message ?? null };
            } catch {
              // no digest
            }
            const s = runtimeStateText(persistedState);
            if (s !== PANEL_TOOL_TEXTS.emptyState) state = s;
          }
          if (!chatIdRef.current) {
            try {
              const chat = await createChat.mutateAsync(chatTitle(text));
              setChat(chat.id);
              if (version) writeStored(VERSION_KEY_PREFIX + chat.id, version);
            } catch {
              // the turn goes on without a chat
            }
          }
          if (chatIdRef.current && !signal.aborted)
            void append([{ ...user, turn_id: turnId, script_snapshot: snapshot }], true, true);
          return { sent, turn };
        },
        exchange: async (sent, signal, callbacks) =>
          exchange.mutateAsync({
            request: await buildRequest(sent, { digest, state, version }),
            signal,
            callbacks,
          }),
        onResult: (result) => {
          if (
            typeof result.context_input_tokens === "number" &&
            typeof result.model_context_window === "number"
          )
            setContext({ input: result.context_input_tokens, window: result.model_context_window });
        },
        onAnswer: (answer, final) => {
          // While tools run a placeholder follows the answer, so its tool line shows a spinner.
          setMsgs((cur) => [...cur.slice(0, -1), answer, ...(final ? [] : [placeholder])]);
          scrollIfFollowing();
          void append([{ ...answer, turn_id: crypto.randomUUID() }], final, false);
        },
        onToolResults: (results, more) => {
          setMsgs((cur) => [
            ...(isEmptyPlaceholder(cur[cur.length - 1]) ? cur.slice(0, -1) : cur),
            results,
            ...(more ? [placeholder] : []),
          ]);
          scrollIfFollowing();
          void append([{ ...results, turn_id: crypto.randomUUID() }], false, false);
        },
        onBound: (notice) => {
          setMsgs((cur) => [...cur, notice]);
          scrollIfFollowing();
          void append([{ ...notice, turn_id: crypto.randomUUID() }], false, false);
        },
        runTool: async (call, turn) => {
          const edits = turn.editCount;
          try {
            return await runTool(
              call.name,
              call.input,
              {
                editor: editor(),
                script: { id: scriptId, body: currentBody },
                sessionId: chatIdRef.current,
                autoApply: () => autoApplyRef.current,
                confirmEdit: confirmation.confirmEdit,
                pending,
                persistedState: () => persistedState,
                confirmRun: (signal) => runner.confirmRun(signal),
              },
              turn,
            );
          } finally {
            if (turn.editCount > edits) edited = true;
          }
        },
      });
      if (!outcome) return;
      void outcome.then(async (o) => {
        const after = editorRef.current?.getValue();
        // A pending batch is its own trace; edits that landed at once get an undo here.
        if (edited && textBefore !== null && after !== undefined && after !== textBefore)
          if (!pending.batch) setTurnChange({ before: textBefore, after });
        if (o.kind === "failed") {
          const e = o.error;
          const message = e instanceof Error ? e.message : String(e);
          if (e instanceof ApiError && e.status === 503) showUnavailable(message);
          else toast.error(message);
        }
        if (o.kind !== "answered" && o.kind !== "bounded")
          setMsgs((cur) => (isEmptyPlaceholder(cur[cur.length - 1]) ? cur.slice(0, -1) : cur));
        scrollIfFollowing();
        if (o.kind === "answered" && o.last.needs_condensation && chatIdRef.current)
          await condense();
      });
    };

    // Stop keeps the pending batch: its marks in the editor and the bar still decide.
    const stop = () => runner.stop();

    /** Passes the pending-edit guard: true when the caller may go on. */
    const passGuard = async (kind: GuardKind): Promise<boolean> => {
      const batch = pending.batch;
      const count = batch ? batch.edits.filter((e) => e.status === "pending").length : 0;
      if (count === 0) return true;
      const choice = await guard.ask(kind, count);
      if (choice === "stay") return false;
      if (kind === "leave") {
        if (choice === "accept") pending.acceptAll();
        else pending.rejectAll();
      }
      return true;
    };

    const undoTurnChange = () => {
      const change = turnChange;
      const ed = editorRef.current;
      if (!change || !ed) return;
      const now = ed.getValue();
      // Only the assistant's change is taken back; what the user typed since stays.
      const merged =
        now === change.after
          ? { ok: true as const, merged: change.before, hadConflicts: false }
          : threeWayMerge(change.after, change.before, now);
      if (!merged.ok || merged.hadConflicts) {
        toast.error(t("assistant.undoConflict"));
        return;
      }
      ed.setValue(merged.merged);
      setTurnChange(null);
      toast.success(t("assistant.undone"));
    };

    const clearChatView = () => {
      setTurnChange(null);
      setMsgs([]);
      setHasMore(false);
      setContext(null);
      setNotSaved(false);
    };

    const switchChat = async (id: string) => {
      if (id === chatIdRef.current) return;
      if (!(await passGuard("leave"))) return;
      setChat(id);
      clearChatView();
      try {
        await loadNewest(id);
        const version = await appVersion();
        if (version && !readStored(VERSION_KEY_PREFIX + id))
          writeStored(VERSION_KEY_PREFIX + id, version);
      } catch (e) {
        toast.error(e instanceof Error && e.message ? e.message : t("assistant.loadChatFailed"));
      }
    };

    const newChat = async () => {
      if (!(await passGuard("leave"))) return;
      clearChatView();
      setChat(null);
      setInput("");
    };

    const deleteChat = async () => {
      const id = chatIdRef.current;
      if (!id) return;
      if (!(await passGuard("leave"))) return;
      try {
        await removeChat.mutateAsync(id);
        clearChatView();
        setChat(null);
        toast.success(t("assistant.chatDeleted"));
      } catch (e) {
        toast.error(e instanceof Error && e.message ? e.message : t("assistant.deleteFailed"));
      }
    };

    const revert = async (index: number) => {
      const m = messagesRef.current[index];
      if (!m || m.script_snapshot == null) return;
      if (!(await passGuard("revert"))) return;
      setTurnChange(null);
      pending.discardForRevert();
      editorRef.current?.setValue(m.script_snapshot);
      setMsgs((cur) => cur.slice(0, index));
      setInput(messageDisplayText(m));
      const id = chatIdRef.current;
      if (m.id && id)
        deleteMessagesFrom
          .mutateAsync({ chatId: id, messageId: m.id })
          .catch(() => toast.error(t("assistant.deleteMessagesFailed")));
    };

    const openPreview = (mode: ApplyMode, block: CodeBlock) => {
      const ed = editorRef.current;
      const before =
        mode === "insert"
          ? ""
          : mode === "replace_selection"
            ? (ed?.getSelection()?.text ?? "")
            : ed
              ? ed.getValue()
              : currentBody;
      setPreview({ mode, before, after: block.code });
    };
    const applyPreview = () => {
      if (!preview) return;
      const ed = editorRef.current;
      if (preview.mode === "insert") {
        ed?.insertAtCursor(preview.after);
        toast.success(t("assistant.inserted"));
      } else if (preview.mode === "replace_selection") {
        ed?.replaceSelection(preview.after);
        toast.success(t("assistant.replacedSelection"));
      } else {
        ed?.replaceAll(preview.after);
        toast.success(t("assistant.replacedScript"));
      }
      setPreview(null);
    };

    const remaining = usage ? usage.remaining : Infinity;
    const limitReached = remaining <= 0;
    const inputDisabled = busy || !apiTypeDefinitions || limitReached || unavailable !== null;
    const contextPercent =
      context && context.window > 0
        ? Math.min(100, Math.round((context.input / context.window) * 100))
        : 0;
    const hourlyPercent =
      usage && usage.limit > 0 ? Math.min(100, Math.round((usage.used / usage.limit) * 100)) : 0;
    const batch = pendingState.batch;

    return (
      <section
        className="flex h-full min-h-0 flex-col border-l bg-background"
        aria-label={t("assistant.title")}
      >
        <header className="flex items-center gap-2 border-b px-2 py-1.5">
          <Sparkles className="size-4 text-primary" />
          <span className="text-sm font-medium">{t("assistant.title")}</span>
          {chats.length > 0 ? (
            <SelectMenu
              aria-label={t("assistant.selectChat")}
              className="h-7 max-w-48 min-w-0 flex-1 pl-2 text-[11px]"
              value={chatId ?? ""}
              onValueChange={(v) => void switchChat(v)}
              placeholder={t("assistant.selectChat")}
              options={chats.map((c) => ({
                value: c.id,
                label:
                  c.title ??
                  t("assistant.chatOn", { date: new Date(c.created_at).toLocaleDateString() }),
              }))}
            />
          ) : (
            <span className="flex-1" />
          )}
          {notSaved ? (
            <span className="flex items-center gap-1 text-xs text-amber-600">
              <AlertCircle className="size-3" />
              {t("assistant.notSaved")}
            </span>
          ) : null}
          <Tooltip content={t("assistant.newChat")}>
            <Button
              size="icon"
              variant="ghost"
              aria-label={t("assistant.newChat")}
              onClick={() => void newChat()}
              disabled={busy}
            >
              <Plus className="size-4" />
            </Button>
          </Tooltip>
          {chatId ? (
            <Tooltip content={t("assistant.deleteChat")}>
              <Button
                size="icon"
                variant="ghost"
                aria-label={t("assistant.deleteChat")}
                onClick={() => void deleteChat()}
                disabled={busy}
              >
                <Trash2 className="size-4" />
              </Button>
            </Tooltip>
          ) : null}
          <SettingsMenu
            label={t("assistant.settings")}
            toolsLabel={t("assistant.toolsSwitch")}
            autoApplyLabel={t("assistant.autoApply")}
            tools={toolsSwitch}
            onTools={setToolsSwitch}
            autoApply={autoApply}
            onAutoApply={(on) => {
              autoApplyRef.current = on;
              setAutoApply(on);
              setAutoApplyAiEdits(on);
            }}
          />
        </header>
        {batch ? (
          <PendingEditBar
            batch={batch}
            decorations={pendingState.decorations}
            onAcceptAll={() => pending.acceptAll()}
            onRejectAll={() => pending.rejectAll()}
            onRevert={() => pending.rejectAll()}
            onAcceptOne={(id) => pending.accept(id)}
            onRejectOne={(id) => pending.reject(id)}
          />
        ) : null}
        <div
          ref={listRef}
          className="min-h-0 flex-1 overflow-x-hidden overflow-y-auto p-2"
          data-testid="assistant-messages"
          onScroll={(e) => {
            const el = e.currentTarget;
            following.current = el.scrollHeight - el.scrollTop - el.clientHeight < 100;
            if (el.scrollTop < 80) void loadOlder();
          }}
        >
          {hasMore ? (
            <div className="mb-2 text-center">
              <Button
                size="sm"
                variant="ghost"
                onClick={() => void loadOlder()}
                disabled={loadingOlder}
              >
                {loadingOlder ? (
                  <>
                    <Loader2 className="size-3 animate-spin" />
                    {t("assistant.loadingEarlier")}
                  </>
                ) : (
                  t("assistant.loadEarlier")
                )}
              </Button>
            </div>
          ) : null}
          {messages.length === 0 ? (
            unavailable ? null : (
              <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-muted-foreground">
                <Bot className="size-8" />
                {t("assistant.empty")}
              </div>
            )
          ) : (
            <MessageList
              messages={messages}
              busy={busy}
              status={status}
              thinking={thinking}
              theme={theme}
              onPreview={openPreview}
              onRevert={(i) => void revert(i)}
            />
          )}
          {unavailable ? (
            <div
              className="mt-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-2 text-xs [overflow-wrap:anywhere]"
              role="alert"
            >
              <div className="mb-1 font-medium">{t("assistant.unavailableTitle")}</div>
              <p>{unavailable}</p>
              <Button
                size="sm"
                variant="outline"
                className="mt-2"
                onClick={() => showUnavailable(null)}
              >
                {t("assistant.retry")}
              </Button>
            </div>
          ) : null}
          {turnChange && !busy ? (
            <div
              data-testid="turn-edits"
              className="mt-2 flex flex-wrap items-center gap-2 rounded-md border bg-muted/40 p-2 text-xs"
            >
              <span className="min-w-0 flex-1">{t("assistant.changedScript")}</span>
              <Button size="sm" variant="outline" onClick={undoTurnChange}>
                <Undo2 className="size-3" />
                {t("assistant.undoChanges")}
              </Button>
            </div>
          ) : null}
          {askingRun ? (
            <div
              role="alertdialog"
              aria-label={t("assistant.runYes")}
              data-testid="run-question"
              className="mt-2 rounded-md border border-amber-500/50 bg-amber-500/10 p-2 text-xs"
            >
              <p className="mb-2">{t("assistant.runQuestion")}</p>
              <div className="flex flex-wrap gap-2">
                <Button size="sm" onClick={() => runner.answerRunQuestion(true)}>
                  <Play className="size-3" />
                  {t("assistant.runYes")}
                </Button>
                <Button size="sm" variant="outline" onClick={() => runner.answerRunQuestion(false)}>
                  {t("assistant.runNo")}
                </Button>
              </div>
            </div>
          ) : null}
        </div>
        <div className="space-y-1 border-t px-2 py-1 text-[11px] text-muted-foreground">
          <Meter
            testId="context-meter"
            label={t("assistant.context", { percent: contextPercent })}
            percent={contextPercent}
            color={barColor(contextPercent, 85, "bg-green-500")}
            tip={`${t("assistant.contextTip")}${context ? ` ${t("assistant.tokens", { used: context.input.toLocaleString(), total: context.window.toLocaleString() })}` : ""}`}
          />
          {usage ? (
            <Meter
              testId="hourly-meter"
              label={t("assistant.hourly", { percent: hourlyPercent })}
              percent={hourlyPercent}
              color={barColor(hourlyPercent, 90, "bg-primary")}
              tip={`${t("assistant.hourlyTip")} ${t("assistant.resets", { when: minutesLeft(usage.reset_at) })}`}
              after={t("assistant.resets", { when: minutesLeft(usage.reset_at) })}
            />
          ) : null}
        </div>
        <div className="flex items-end gap-2 border-t p-2">
          <textarea
            ref={inputRef}
            aria-label={t("assistant.placeholder")}
            className="max-h-[120px] min-h-[60px] flex-1 resize-y rounded-md border bg-background p-2 text-sm disabled:opacity-60"
            placeholder={limitReached ? t("assistant.limitReached") : t("assistant.placeholder")}
            value={input}
            disabled={inputDisabled}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                send();
              }
            }}
          />
          {busy ? (
            <Tooltip content={t("assistant.stop")}>
              <Button size="icon" variant="outline" aria-label={t("assistant.stop")} onClick={stop}>
                <Square className="size-4" />
              </Button>
            </Tooltip>
          ) : (
            <Tooltip content={t("assistant.send")}>
              <Button
                size="icon"
                aria-label={t("assistant.send")}
                onClick={send}
                disabled={inputDisabled || input.trim() === ""}
              >
                <Send className="size-4" />
              </Button>
            </Tooltip>
          )}
        </div>
        {confirmation.dialog}
        {guard.dialog}
        <Dialog open={preview !== null} onOpenChange={(open) => !open && setPreview(null)}>
          {preview ? (
            <DialogContent
              title={
                t("assistant.previewPrefix") +
                t(
                  preview.mode === "insert"
                    ? "assistant.modeInsert"
                    : preview.mode === "replace_selection"
                      ? "assistant.modeReplaceSelection"
                      : "assistant.modeReplaceAll",
                )
              }
              description={
                preview.mode === "insert"
                  ? t("assistant.previewInsert")
                  : t("assistant.previewReplace")
              }
              className="max-w-[min(96vw,56rem)]"
              footer={
                <>
                  <Button variant="outline" onClick={() => setPreview(null)}>
                    {t("common.cancel")}
                  </Button>
                  <Button onClick={applyPreview}>{t("assistant.apply")}</Button>
                </>
              }
            >
              <div
                className="h-[50vh] min-h-[min(50vh,420px)] overflow-hidden rounded-md border"
                data-testid="preview-diff"
              >
                <Suspense fallback={null}>
                  <SideBySideDiff before={preview.before} after={preview.after} />
                </Suspense>
              </div>
            </DialogContent>
          ) : null}
        </Dialog>
      </section>
    );
  },
);

/** The header's settings: closes on Escape, on a click outside and on its own button. */
function SettingsMenu(props: {
  label: string;
  toolsLabel: string;
  autoApplyLabel: string;
  tools: boolean;
  onTools: (on: boolean) => void;
  autoApply: boolean;
  onAutoApply: (on: boolean) => void;
}) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    const onDown = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onDown);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onDown);
    };
  }, [open]);
  return (
    <div className="relative" ref={box}>
      <Tooltip content={props.label}>
        <Button
          size="icon"
          variant="ghost"
          aria-label={props.label}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
        >
          <Settings2 className="size-4" />
        </Button>
      </Tooltip>
      {open ? (
        <div
          role="dialog"
          aria-label={props.label}
          className="absolute right-0 z-20 mt-1 w-60 max-w-[calc(100vw-1rem)] space-y-2 rounded-md border bg-popover p-2 text-xs shadow"
        >
          <label className="flex items-center justify-between gap-2">
            {props.toolsLabel}
            <Switch checked={props.tools} onCheckedChange={props.onTools} />
          </label>
          <label className="flex items-center justify-between gap-2">
            {props.autoApplyLabel}
            <Switch checked={props.autoApply} onCheckedChange={props.onAutoApply} />
          </label>
        </div>
      ) : null}
    </div>
  );
}

function Meter(props: {
  testId: string;
  label: string;
  percent: number;
  color: string;
  tip: string;
  after?: string;
}) {
  return (
    <Tooltip content={props.tip}>
      <div className="flex items-center gap-2" data-testid={props.testId}>
        <span>{props.label}</span>
        <div className="h-1 flex-1 rounded bg-muted">
          <div className={cn("h-1 rounded", props.color)} style={{ width: `${props.percent}%` }} />
        </div>
        {props.after ? <span>{props.after}</span> : null}
      </div>
    </Tooltip>
  );
}
