// The one sync to the core: hands it the user's records (the whole macro set, the whole
// profile set with the default profile) and starts every enabled script. Every push goes
// through here; the actions never reject, and their outcome is the application's sync status.
import { toast } from "sonner";
import { invoke, invokeJson, STALE_MACRO_SET } from "@/bridge";
import { i18n } from "@/i18n";
import { useAppStore, type SyncStatus } from "@/stores/app";
import type { MacroRecord, ProfileRecord, ScriptRecord } from "./client";
import { macroListSource, type MacroSource } from "./macros";
import { macroText } from "./macroText";
import { queryClient } from "./queryClient";
import { PushedRecords, recordSetJson } from "./recordPushes";
import { recordsService } from "./records";
import { scriptsService } from "./scripts";

/**
 * Where the actions read the records: the macros from the query cache (the pages' own list, so
 * that a record not changed since the last push is not written again), the rest from the
 * records and scripts services.
 */
export type { MacroSource } from "./macros";
export interface ProfileSource {
  getProfiles(): Promise<ProfileRecord[]>;
  createProfile(fields: { name: string }): Promise<ProfileRecord>;
}
export interface ScriptSource {
  getScripts(): Promise<ScriptRecord[]>;
}

/** How long "error" stays before the status returns to "idle". */
export const SYNCED_RESET_MS = 2500;

export interface StatusSink {
  get(): SyncStatus;
  set(status: SyncStatus): void;
}

/** The application's sync status, which the status bar shows. */
export const appStatus: StatusSink = {
  get: () => useAppStore.getState().syncStatus,
  set: (syncStatus) => useAppStore.getState().setSyncStatus(syncStatus),
};

/** Sets "error", and "idle" after the reset time unless something changed it meanwhile. */
export function reportSyncError(sink: StatusSink): void {
  sink.set("error");
  setTimeout(() => {
    if (sink.get() === "error") sink.set("idle");
  }, SYNCED_RESET_MS);
}

/** A push of records the core refused: its message names the record when the core's text lets it. */
export class RefusedPush extends Error {
  override readonly name = "RefusedPush";
}

/**
 * The text for a push the core refused: the record it names (by id) or, in a set of one, the
 * only record, then the core's own reason.
 */
export function refusedPushText(
  noun: "macro" | "profile",
  reply: unknown,
  records: { id: string; name?: string | null }[],
): string {
  const reason =
    typeof reply === "string"
      ? reply
      : reply instanceof Error
        ? reply.message
        : JSON.stringify(reply);
  const lower = reason.toLowerCase();
  const named =
    records.find((r) => lower.includes(r.id.toLowerCase())) ??
    (records.length === 1 ? records[0] : undefined);
  if (named === undefined) return `The core refused the ${noun}s: ${reason}`;
  const label = named.name ? `"${named.name}" (${named.id})` : named.id;
  return `The core refused the ${noun} ${label}: ${reason}`;
}

async function tracked(sink: StatusSink, work: () => Promise<void>): Promise<void> {
  sink.set("syncing");
  try {
    await work();
    sink.set("synced");
  } catch (err) {
    console.error("sync with the core failed:", err);
    if (err instanceof RefusedPush) toast.error(err.message);
    reportSyncError(sink);
  }
}

export { recordSetJson } from "./recordPushes";

const isGlobal = (p: { file_path?: string | null }) => !p.file_path;

// What the core holds of the macros as this page pushed them: a save then sends the records it
// changed, not the set. One push at a time, so that each follows the set the one before left.
const pushedMacros = new PushedRecords("macros", macroText);
let macroPushes: Promise<unknown> = Promise.resolve();

/** The next macro push goes whole (a fresh core, a test's fresh bridge). */
export function forgetPushedMacros(): void {
  pushedMacros.forget();
}

/** Whether the core refused a push of changes because it holds another set than they follow. */
export const isStaleSetReply = (reply: unknown): boolean =>
  typeof reply === "string" && reply.startsWith(STALE_MACRO_SET);

/** How long the page may wait for an idle moment before a slice runs anyway, and its length then. */
const IDLE_WAIT_MS = 100;
const BUSY_SLICE_MS = 8;

/**
 * Lets the page draw and take input between slices of a long piece of work, and answers how
 * long the next slice may take: the idle time left before the next frame is due, so that a
 * user scrolling the list just read keeps every frame.
 */
const yieldToPage = (): Promise<number> => {
  if (typeof requestIdleCallback === "function") {
    return new Promise((resolve) =>
      requestIdleCallback(
        (deadline) =>
          resolve(deadline.didTimeout ? BUSY_SLICE_MS : Math.max(1, deadline.timeRemaining() - 1)),
        { timeout: IDLE_WAIT_MS },
      ),
    );
  }
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler;
  if (scheduler?.yield) return scheduler.yield().then(() => BUSY_SLICE_MS);
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve(BUSY_SLICE_MS);
    };
    channel.port2.postMessage(null);
  });
};

/**
 * While the user scrolls or types, a large push waits until they pause, so that the list just
 * read keeps its frames, though no longer than the longest wait from the push's start: its
 * writing (whose texts, kept, make the collections that follow long) between two slices, and
 * its handing to the shell when it runs to this many characters, which takes one task of tens
 * of milliseconds (the bridge joins the texts into its pieces).
 */
export const LONG_PUSH_CHARS = 1 << 20;
export const INPUT_PAUSE_MS = 300;
export const LONGEST_INPUT_WAIT_MS = 10_000;

let lastInput = -Infinity;
if (typeof window !== "undefined") {
  const noted = () => {
    lastInput = performance.now();
  };
  for (const type of ["scroll", "wheel", "keydown", "pointerdown"]) {
    window.addEventListener(type, noted, { capture: true, passive: true });
  }
}

/** No input noted so far (a test's fresh page). */
export function forgetInput(): void {
  lastInput = -Infinity;
}

function inputPause(start: number): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      const now = performance.now();
      const left = Math.min(
        INPUT_PAUSE_MS - (now - lastInput),
        LONGEST_INPUT_WAIT_MS - (now - start),
      );
      if (left <= 0) resolve();
      else setTimeout(check, left);
    };
    check();
  });
}

const pushChars = (texts: readonly string[]): number => {
  let chars = 0;
  for (const text of texts) chars += text.length;
  return chars;
};

async function pushMacros(macros: MacroRecord[]): Promise<void> {
  const start = performance.now();
  await pushedMacros.writeAhead(macros, async () => {
    await inputPause(start);
    return yieldToPage();
  });
  let push = pushedMacros.next(macros);
  if (pushChars(push.texts) > LONG_PUSH_CHARS) await inputPause(start);
  for (;;) {
    try {
      const answer =
        push.base === undefined
          ? await invokeJson("update_macros", push.texts)
          : await invokeJson("patch_macros", push.texts);
      push.took(answer);
      return;
    } catch (e) {
      pushedMacros.forget();
      // The core holds another set than the change follows: the whole set puts it right.
      if (push.base !== undefined && isStaleSetReply(e)) {
        push = pushedMacros.next(macros, { whole: true });
        continue;
      }
      throw new RefusedPush(refusedPushText("macro", e, macros));
    }
  }
}

/**
 * Pushes the macros as the pages read them: what a page just wrote (and put in the cached list)
 * is what the core gets; after the first push, only the records that changed since.
 */
export function syncMacrosToCore(
  api: MacroSource = macroListSource(queryClient),
  sink: StatusSink = appStatus,
): Promise<void> {
  return tracked(sink, () => {
    const run = macroPushes.then(async () => pushMacros(await api.getMacros()));
    macroPushes = run.catch(() => {});
    return run;
  });
}

/** Resolves to whether it created a profile, so that a list read before it is read again. */
export async function syncProfilesToCore(
  api: ProfileSource = recordsService,
  sink: StatusSink = appStatus,
): Promise<boolean> {
  let created = false;
  await tracked(sink, async () => {
    const profiles = await api.getProfiles();
    // Every account has at least one profile that applies to all programs.
    if (!profiles.some(isGlobal)) {
      const name = i18n.isInitialized ? i18n.t("triggers.defaultProfile") : "Default";
      profiles.push(await api.createProfile({ name }));
      created = true;
    }
    const defaultProfile = profiles.filter(isGlobal).at(-1)!;
    await invokeJson("update_profiles", recordSetJson("profiles", profiles)).catch((e: unknown) => {
      throw new RefusedPush(refusedPushText("profile", e, profiles));
    });
    await invoke("set_default_profile", { profileId: defaultProfile.id });
  });
  return created;
}

/** Starts the enabled scripts one after another; the first failure ends the run. */
export async function startEnabledScripts(api: ScriptSource = scriptsService): Promise<void> {
  try {
    for (const s of await api.getScripts()) {
      if (s.enabled !== true || typeof s.body !== "string" || s.body === "") continue;
      await invoke("run_script", {
        scriptId: s.id,
        scriptBody: s.body,
        ...(s.state != null ? { scriptState: s.state } : {}),
      });
    }
  } catch (err) {
    console.error("Failed to start enabled scripts on startup", err);
  }
}
