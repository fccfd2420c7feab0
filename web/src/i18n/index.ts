import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { en } from "./en";
import { DEFAULT_LOCALE, SUPPORTED_LOCALES, getStoredOrNavigatorLocale } from "./locales";

export * from "./locales";
export { i18n };

/** Sets up the string table once; later calls answer the same instance. */
export async function initI18n(): Promise<typeof i18n> {
  if (i18n.isInitialized) return i18n;
  i18n.on("languageChanged", (lng) => {
    document.documentElement.lang = lng;
  });
  await i18n.use(initReactI18next).init({
    resources: { en: { translation: en } },
    lng: getStoredOrNavigatorLocale(),
    fallbackLng: DEFAULT_LOCALE,
    supportedLngs: [...SUPPORTED_LOCALES],
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
    returnNull: false,
  });
  document.documentElement.lang = i18n.language;
  return i18n;
}
