import { readStored, writeStored } from "@/lib/storage";

export const SUPPORTED_LOCALES = ["en"] as const;
export type AppLocale = (typeof SUPPORTED_LOCALES)[number];
export const DEFAULT_LOCALE: AppLocale = "en";
export const LOCALE_KEY = "locale";
export const LOCALE_LABELS: Record<AppLocale, string> = { en: "English" };

export function isAppLocale(code: unknown): code is AppLocale {
  return (SUPPORTED_LOCALES as readonly unknown[]).includes(code);
}

/** `stored` when it is exactly one of `supported`, else `fallback`. */
export function localeFrom<T extends string>(
  stored: unknown,
  supported: readonly T[],
  fallback: T,
): T {
  return (supported as readonly unknown[]).includes(stored) ? (stored as T) : fallback;
}

export function getStoredOrNavigatorLocale(): AppLocale {
  return localeFrom(readStored(LOCALE_KEY), SUPPORTED_LOCALES, DEFAULT_LOCALE);
}

export function storeLocale(code: AppLocale): void {
  writeStored(LOCALE_KEY, code);
}
