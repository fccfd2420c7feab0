import { QueryClientProvider } from "@tanstack/react-query";
import { lazy, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { queryClient } from "@/api/queryClient";
import { hasBridge, invoke, NO_BRIDGE_MESSAGE, type UiTheme } from "@/bridge";
import { initI18n, isAppLocale } from "@/i18n";
import { readStored } from "@/lib/storage";
import { THEME_KEY } from "@/lib/theme";
import { restoreServerChoice } from "@/stores/app";
import { useLocaleStore } from "@/stores/locale";
import { syncNativeWindowBackground } from "@/stores/theme";
import { App, type AppRouter } from "./app/App";

/**
 * The start: tell the core the theme, colour the window, load the strings, then render the
 * frame. The router and the pages' code (from `loadRouter`) load meanwhile, in their own
 * chunk: the first paint waits for none of it.
 */
export async function bootstrap(loadRouter: () => Promise<AppRouter>): Promise<void> {
  // Without the core nothing the page shows would be true: say so instead of starting.
  if (!hasBridge()) {
    const message = document.createElement("p");
    message.setAttribute("role", "alert");
    message.dataset.testid = "no-bridge";
    message.style.cssText = "margin: 2rem; font: 16px system-ui, sans-serif;";
    message.textContent = NO_BRIDGE_MESSAGE;
    (document.getElementById("root") ?? document.body).replaceChildren(message);
    return;
  }
  const pages = Promise.all([loadRouter(), import("./app/AppPages")]);
  const Pages = lazy(async () => {
    const [router, { AppPages }] = await pages;
    return { default: () => <AppPages router={router} /> };
  });
  // The stored text goes as it is: the core refuses an unknown one, and the start goes on.
  const theme = (readStored(THEME_KEY) ?? "system") as UiTheme;
  await invoke("save_ui_theme_pref", { theme }).catch(() => {});
  await syncNativeWindowBackground();
  await restoreServerChoice();
  const i18n = await initI18n();
  const language = (i18n.resolvedLanguage ?? i18n.language ?? "").split("-")[0];
  if (isAppLocale(language)) useLocaleStore.setState({ locale: language });

  const root = document.getElementById("root");
  if (!root) throw new Error("no #root element");
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <App>
          <Pages />
        </App>
      </QueryClientProvider>
    </StrictMode>,
  );
}
