// Keeps unsaved work: closing the window asks the browser's question while `dirty`, and a
// move to another page is held (for the page's own question) while `guarded`.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { useBlocker, type Location } from "react-router";

export function useLeaveGuard(dirty: boolean, guarded: boolean) {
  useEffect(() => {
    if (!dirty) return;
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, [dirty]);
  // The router takes a new predicate only in a passive effect, which can come well after the
  // page shows "Stop Recording"; one steady predicate reading what the page last committed
  // holds a navigation from the moment the page shows it is guarded.
  const guardedNow = useRef(guarded);
  useLayoutEffect(() => {
    guardedNow.current = guarded;
  }, [guarded]);
  const shouldBlock = useCallback(
    ({ currentLocation, nextLocation }: { currentLocation: Location; nextLocation: Location }) =>
      guardedNow.current && currentLocation.pathname !== nextLocation.pathname,
    [],
  );
  return useBlocker(shouldBlock);
}
