// What the core is doing, followed through its events: the active profile, the running
// macros and scripts, and the latest script error.
import { useEffect, useRef, useState } from "react";
import { invoke } from "@/bridge";
import { useBridgeEvent } from "@/bridge/useBridgeEvent";

/** How long a script error stays shown after the latest one. */
export const ERROR_FLASH_MS = 4000;

/**
 * Asks the core once at mount unless an event answered first: an answer to the mount's
 * question may be older than an event that overtook it.
 */
function useAskedOnce<T>(ask: () => Promise<T>, what: string, apply: (value: T) => void) {
  const heard = useRef(false);
  const latestApply = useRef(apply);
  useEffect(() => {
    latestApply.current = apply;
  });
  useEffect(() => {
    let live = true;
    ask().then(
      (value) => {
        if (live && !heard.current) latestApply.current(value);
      },
      (err: unknown) => console.error(`${what}:`, err),
    );
    return () => {
      live = false;
    };
    // Asked once per mount; `ask` is a module-level call.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return () => {
    heard.current = true;
  };
}

export interface ActiveProfile {
  id: string;
  name: string;
}

/** The active profile's id and name, or null when none is active. */
export function useActiveProfile(): ActiveProfile | null {
  const [active, setActive] = useState<ActiveProfile | null>(null);
  const heard = useAskedOnce(
    () => invoke("get_active_profile"),
    "get_active_profile",
    (profile) => setActive(profile ? { id: profile.id, name: profile.name } : null),
  );
  useBridgeEvent("active-profile-changed", ({ payload }) => {
    heard();
    setActive(payload ? { id: payload.id, name: payload.name } : null);
  });
  return active;
}

/** The running scripts' ids as the core last reported them. */
export function useRunningScriptIds(): string[] {
  const [ids, setIds] = useState<string[]>([]);
  const heard = useAskedOnce(
    () => invoke("get_running_script_ids"),
    "get_running_script_ids",
    (answer) => setIds(Array.isArray(answer) ? answer : []),
  );
  useBridgeEvent("running-scripts-changed", ({ payload }) => {
    heard();
    setIds(Array.isArray(payload) ? payload : []);
  });
  return ids;
}

const macroCountRefreshers = new Set<() => void>();

/**
 * Asks the core again for its running macros. A stop of all macros empties the core's list at
 * once, but each play reports its end only when its current step's wait is over.
 */
export function refreshRunningMacros(): void {
  for (const refresh of macroCountRefreshers) refresh();
}

/**
 * The number of running macros. Every change asks the core again, and only the answer to
 * the latest question counts, so events close together settle on the core's latest state.
 */
export function useRunningMacroCount(): number {
  const [count, setCount] = useState(0);
  const asked = useRef(0);
  const ask = () => {
    const question = ++asked.current;
    invoke("get_running_macro_ids").then(
      (ids) => {
        if (question === asked.current && Array.isArray(ids)) setCount(ids.length);
      },
      (err: unknown) => console.error("get_running_macro_ids:", err),
    );
  };
  const askRef = useRef(ask);
  useEffect(() => {
    askRef.current = ask;
  });
  useEffect(() => {
    const questions = asked;
    const refresh = () => askRef.current();
    macroCountRefreshers.add(refresh);
    refresh();
    return () => {
      macroCountRefreshers.delete(refresh);
      // An answer arriving after unmount is dropped.
      questions.current++;
    };
  }, []);
  useBridgeEvent("macro-state-changed", () => ask());
  return count;
}

/** The text of the latest script error while it is shown, else null. */
export function useScriptErrorFlash(): string | null {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  useBridgeEvent("script-error", ({ payload }) => {
    const text = Array.isArray(payload) ? payload[1] : undefined;
    setMessage(typeof text === "string" ? text : String(text ?? ""));
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setMessage(null), ERROR_FLASH_MS);
  });
  return message;
}
