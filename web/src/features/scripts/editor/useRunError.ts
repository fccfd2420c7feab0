// The latest error a run of the script reported, until the script is saved or started again.
import { useCallback, useRef, useState } from "react";
import { useBridgeEvent } from "@/bridge/useBridgeEvent";

export interface RunErrorState {
  /** The error text the core sent, or null. */
  error: string | null;
  /** Forgets the error; the editor calls this once the script is saved. */
  clear: () => void;
}

export function useRunError(scriptId: string): RunErrorState {
  const [held, setHeld] = useState<{ id: string; error: string } | null>(null);
  // Whether the core last reported the script running; null until a report came.
  // A ref, so reports close together each see the one before.
  const running = useRef<{ id: string; on: boolean } | null>(null);

  useBridgeEvent("script-error", ({ payload }) => {
    if (!Array.isArray(payload) || payload[0] !== scriptId) return;
    const message = typeof payload[1] === "string" ? payload[1] : String(payload[1] ?? "");
    setHeld({ id: scriptId, error: message });
  });

  useBridgeEvent("running-scripts-changed", ({ payload }) => {
    const on = Array.isArray(payload) && payload.includes(scriptId);
    // Only a start seen after a report of it stopped counts: a running script's list
    // changing because another script started leaves its error.
    const was = running.current;
    running.current = { id: scriptId, on };
    if (on && was?.id === scriptId && !was.on) setHeld(null);
  });

  const clear = useCallback(() => setHeld(null), []);
  // The error belongs to one script: another id shows none.
  return { error: held?.id === scriptId ? held.error : null, clear };
}
