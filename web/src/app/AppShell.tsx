import { Outlet } from "react-router";
import { OfflineNotice } from "@/components/OfflineNotice";
import { CommandPalette } from "@/features/palette/CommandPalette";
import { StatusBar } from "@/features/statusbar/StatusBar";
import { NavRail } from "./NavRail";

/** The frame behind the sign-in: the rail, the routed page, the status bar and the palette. */
export function AppShell() {
  return (
    <div className="flex min-h-0 flex-1">
      <NavRail />
      <div className="flex min-w-0 flex-1 flex-col">
        <OfflineNotice />
        <main className="min-h-0 flex-1 overflow-auto p-6" data-testid="content">
          <Outlet />
        </main>
        <StatusBar />
      </div>
      <CommandPalette />
    </div>
  );
}
