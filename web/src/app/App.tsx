import { RouterProvider, type createHashRouter } from "react-router";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ScriptStateSync } from "@/features/scripts/ScriptStateSync";
import { UpdateCheck } from "@/features/updates/useUpdateCheck";
import { PanicStopListener } from "./PanicStopListener";
import { TitleBar } from "./TitleBar";
import { ToastHost } from "./ToastHost";

export type AppRouter = ReturnType<typeof createHashRouter>;

/** The frame around the pages of `router`: the interface's own, or the test pages'. */
export function App({ router }: { router: AppRouter }) {
  return (
    <TooltipProvider delayDuration={200}>
      <div className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
        <TitleBar />
        <div className="relative flex min-h-0 flex-1 flex-col">
          <PanicStopListener />
          <ScriptStateSync />
          <UpdateCheck />
          <RouterProvider router={router} />
          <ToastHost />
        </div>
      </div>
    </TooltipProvider>
  );
}
