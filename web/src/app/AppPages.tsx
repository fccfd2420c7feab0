import { useEffect } from "react";
import { RouterProvider } from "react-router";
import { pageRendered } from "@/features/scripts/editor/warmupSchedule";
import { ScriptStateSync } from "@/features/scripts/ScriptStateSync";
import { UpdateCheck } from "@/features/updates/useUpdateCheck";
import type { AppRouter } from "./App";
import { PanicStopListener } from "./PanicStopListener";
import { ToastHost } from "./ToastHost";

/** The routed pages of `router` (the interface's own, or the test pages') and their companions. */
export function AppPages({ router }: { router: AppRouter }) {
  // The first page's code has loaded once the router is ready; it renders in the same pass.
  useEffect(() => {
    if (router.state.initialized) return pageRendered();
    return router.subscribe((state) => state.initialized && pageRendered());
  }, [router]);
  return (
    <>
      <PanicStopListener />
      <ScriptStateSync />
      <UpdateCheck />
      <RouterProvider router={router} />
      <ToastHost />
    </>
  );
}
