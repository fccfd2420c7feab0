import { RouterProvider } from "react-router";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ScriptStateSync } from "@/features/scripts/ScriptStateSync";
import { PanicStopListener } from "./PanicStopListener";
import { TitleBar } from "./TitleBar";
import { ToastHost } from "./ToastHost";
import { router } from "./router";

export function App() {
  return (
    <TooltipProvider delayDuration={200}>
      <div className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
        <TitleBar />
        <div className="relative flex min-h-0 flex-1 flex-col">
          <PanicStopListener />
          <ScriptStateSync />
          <RouterProvider router={router} />
          <ToastHost />
        </div>
      </div>
    </TooltipProvider>
  );
}
