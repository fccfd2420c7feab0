import { Outlet } from "react-router";
import { NavRail } from "./NavRail";

/** The frame behind the sign-in: the rail and the routed page. */
export function AppShell() {
  return (
    <div className="flex min-h-0 flex-1">
      <NavRail />
      <div className="flex min-w-0 flex-1 flex-col">
        <main className="min-h-0 flex-1 overflow-auto p-6" data-testid="content">
          <Outlet />
        </main>
      </div>
    </div>
  );
}
