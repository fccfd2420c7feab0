import { create } from "zustand";
import { i18n } from "@/i18n";
import { getStoredOrNavigatorLocale, storeLocale, type AppLocale } from "@/i18n/locales";

interface LocaleState {
  locale: AppLocale;
  setLocale: (code: AppLocale) => void;
}

export const useLocaleStore = create<LocaleState>()((set) => ({
  locale: getStoredOrNavigatorLocale(),
  setLocale: (locale) => {
    storeLocale(locale);
    void i18n.changeLanguage(locale);
    set({ locale });
  },
}));
