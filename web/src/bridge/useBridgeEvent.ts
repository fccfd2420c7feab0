import { useEffect, useRef } from "react";
import { listen, release } from "./index";
import type { BridgeEvent, EventName } from "./events";

/** Listens while the component is mounted; the latest handler always answers. */
export function useBridgeEvent<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<E>) => void,
): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const pending = listen(event, (e) => latest.current(e));
    return () => release(pending);
  }, [event]);
}
