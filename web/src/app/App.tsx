import type { ReactNode } from "react";
import { Suspense } from "react";
import type { createHashRouter } from "react-router";
import { TooltipProvider } from "@/components/ui/tooltip";
import { TitleBar } from "./TitleBar";

export type AppRouter = ReturnType<typeof createHashRouter>;

/**
 * The window's frame around the pages: the title bar paints at once, the pages (the router,
 * their code and what runs beside them) when their chunk has arrived.
 */
export function App({ children }: { children: ReactNode }) {
  return (
    <TooltipProvider delayDuration={200}>
      <div className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
        <TitleBar />
        <div className="relative flex min-h-0 flex-1 flex-col">
          <Suspense fallback={null}>{children}</Suspense>
        </div>
      </div>
    </TooltipProvider>
  );
}
