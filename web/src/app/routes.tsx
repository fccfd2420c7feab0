import { Navigate, type RouteObject } from "react-router";
import { AuthGuard } from "@/features/auth/AuthGuard";
import { LoginPage } from "@/features/auth/LoginPage";
import { EditMacroPage } from "@/features/macros/EditMacroPage";
import { ProfileCardGrid } from "@/features/macros/ProfileCardGrid";
import { ProfilesLayoutPage } from "@/features/profiles/ProfilesLayoutPage";
import { ScriptsPage } from "@/features/scripts/ScriptsPage";
import { SettingsPage } from "@/features/settings/SettingsPage";
import { AppShell } from "./AppShell";
import { NoSuchPage } from "./NoSuchPage";
import { RouteErrorBoundary } from "./RouteErrorBoundary";

const marketplace = () => import("@/features/marketplace/MarketplacePage");

export const routes: RouteObject[] = [
  { path: "/login", element: <LoginPage /> },
  {
    element: <AuthGuard />,
    errorElement: <RouteErrorBoundary />,
    children: [
      {
        element: <AppShell />,
        children: [
          { index: true, element: <Navigate to="/macros" replace /> },
          {
            path: "macros",
            element: <ProfilesLayoutPage />,
            children: [
              { path: ":profileId", element: <ProfileCardGrid /> },
              { path: ":profileId/edit/:macroId", element: <EditMacroPage /> },
            ],
          },
          { path: "profiles", element: <Navigate to="/macros" replace /> },
          { path: "scripts", element: <ScriptsPage /> },
          {
            path: "marketplace",
            // Its own chunk: loaded when the page is first opened.
            lazy: async () => ({ Component: (await marketplace()).MarketplacePage }),
            children: [
              {
                index: true,
                lazy: async () => ({ Component: (await marketplace()).MarketplaceGridPage }),
              },
              {
                path: ":id",
                lazy: async () => ({ Component: (await marketplace()).MarketplaceItemPage }),
              },
            ],
          },
          { path: "settings", element: <SettingsPage /> },
          { path: "*", element: <NoSuchPage /> },
        ],
      },
    ],
  },
];
