import { readStored, writeStored } from "@/lib/theme";

export const SUPPORTED_LOCALES = ["en"] as const;
export type AppLocale = (typeof SUPPORTED_LOCALES)[number];
export const DEFAULT_LOCALE: AppLocale = "en";
export const LOCALE_KEY = "locale";
export const LOCALE_LABELS: Record<AppLocale, string> = { en: "English" };

export function isAppLocale(code: unknown): code is AppLocale {
  return (SUPPORTED_LOCALES as readonly unknown[]).includes(code);
}

export function getStoredOrNavigatorLocale(): AppLocale {
  const stored = readStored(LOCALE_KEY);
  return isAppLocale(stored) ? stored : DEFAULT_LOCALE;
}

export function storeLocale(code: AppLocale): void {
  writeStored(LOCALE_KEY, code);
}
