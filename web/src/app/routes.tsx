import { Navigate, type RouteObject } from "react-router";
import { AuthGuard } from "@/features/auth/AuthGuard";
import { AppShell } from "./AppShell";
import { NoSuchPage } from "./NoSuchPage";
import { RouteErrorBoundary } from "./RouteErrorBoundary";

// Every page is a chunk of its own, loaded when it is first opened (or, for the scripts page,
// when the pointer or the focus says it is likely): the first paint carries the frame only.
const marketplace = () => import("@/features/marketplace/MarketplacePage");
export const loadScriptsPage = () => import("@/features/scripts/ScriptsPage");

export const routes: RouteObject[] = [
  {
    path: "/login",
    lazy: async () => ({ Component: (await import("@/features/auth/LoginPage")).LoginPage }),
  },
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
            lazy: async () => ({
              Component: (await import("@/features/profiles/ProfilesLayoutPage"))
                .ProfilesLayoutPage,
            }),
            children: [
              {
                path: ":profileId",
                lazy: async () => ({
                  Component: (await import("@/features/macros/ProfileCardGrid")).ProfileCardGrid,
                }),
              },
              {
                path: ":profileId/edit/:macroId",
                lazy: async () => ({
                  Component: (await import("@/features/macros/EditMacroPage")).EditMacroPage,
                }),
              },
            ],
          },
          { path: "profiles", element: <Navigate to="/macros" replace /> },
          {
            path: "scripts",
            lazy: async () => ({ Component: (await loadScriptsPage()).ScriptsPage }),
          },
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
          {
            path: "settings",
            lazy: async () => ({
              Component: (await import("@/features/settings/SettingsPage")).SettingsPage,
            }),
          },
          { path: "*", element: <NoSuchPage /> },
        ],
      },
    ],
  },
];
