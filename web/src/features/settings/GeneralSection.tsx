import { Check } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";
import { SelectMenu } from "@/components/ui/select-menu";
import { Tooltip } from "@/components/ui/tooltip";
import { LOCALE_LABELS, SUPPORTED_LOCALES, type AppLocale } from "@/i18n/locales";
import { focusRing } from "@/components/ui/focus";
import { cn } from "@/lib/cn";
import { ACCENT_COLORS, type AccentColor, type Theme } from "@/lib/theme";
import { useLocaleStore } from "@/stores/locale";
import { useThemeStore } from "@/stores/theme";
import { BehaviorSection } from "./BehaviorSection";

/** Each accent's swatch is its light colour, whatever the current theme. */
const SWATCH: Record<AccentColor, string> = {
  blue: "oklch(48.8% 0.243 264.376)",
  violet: "oklch(54.1% 0.281 293.009)",
  emerald: "oklch(59.6% 0.145 163.225)",
  slate: "oklch(44.6% 0.043 257.281)",
  rose: "oklch(58.6% 0.22 17.584)",
  amber: "oklch(66.6% 0.179 58.318)",
  cyan: "oklch(60% 0.15 200.216)",
};

const THEMES: Theme[] = ["system", "light", "dark"];

function Heading({ children, id }: { children: string; id?: string }) {
  return (
    <h3 id={id} className="text-sm font-medium">
      {children}
    </h3>
  );
}

export function GeneralSection() {
  const { t } = useTranslation();
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  const accent = useThemeStore((s) => s.accentColor);
  const setAccentColor = useThemeStore((s) => s.setAccentColor);
  const locale = useLocaleStore((s) => s.locale);
  const setLocale = useLocaleStore((s) => s.setLocale);

  return (
    <div className="space-y-6">
      <div className="space-y-2.5">
        <Heading>{t("settings.theme")}</Heading>
        <div className="flex flex-wrap gap-2">
          {THEMES.map((name) => (
            <Button
              key={name}
              variant={theme === name ? "primary" : "outline"}
              aria-pressed={theme === name}
              onClick={() => setTheme(name)}
            >
              {t(`theme.${name}`)}
            </Button>
          ))}
        </div>
      </div>
      <div className="space-y-2.5">
        <Heading id="accent-heading">{t("settings.accentColor")}</Heading>
        <div className="flex flex-wrap gap-3" role="radiogroup" aria-labelledby="accent-heading">
          {ACCENT_COLORS.map((name) => {
            const label = t(`settings.accents.${name}`);
            const chosen = name === accent;
            return (
              <Tooltip key={name} content={label}>
                <button
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  aria-label={label}
                  onClick={() => setAccentColor(name)}
                  style={{ backgroundColor: SWATCH[name] }}
                  className={cn(
                    "flex size-8 items-center justify-center rounded-full transition-transform hover:scale-110",
                    focusRing.control,
                    chosen && "ring-2 ring-foreground/70 ring-offset-2 ring-offset-background",
                  )}
                >
                  {chosen && <Check className="size-4 text-white" strokeWidth={3} />}
                </button>
              </Tooltip>
            );
          })}
        </div>
      </div>
      <div className="space-y-2.5">
        <Heading>{t("settings.language")}</Heading>
        <SelectMenu
          aria-label={t("settings.language")}
          className="w-[220px]"
          value={locale}
          onValueChange={(v) => setLocale(v as AppLocale)}
          options={SUPPORTED_LOCALES.map((code) => ({ value: code, label: LOCALE_LABELS[code] }))}
        />
        <p className="text-xs text-muted-foreground">{t("settings.languageHint")}</p>
      </div>
      <div className="h-px bg-border" />
      <BehaviorSection />
    </div>
  );
}
