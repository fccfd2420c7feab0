import type { LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";

/** Stands in for a page whose feature has not been built yet. */
export function PagePlaceholder({ title, icon: Icon }: { title: string; icon: LucideIcon }) {
  const { t } = useTranslation();
  return (
    <section className="flex h-full flex-col">
      <h1 className="text-xl font-semibold tracking-tight">{title}</h1>
      <div className="mt-6 grid flex-1 place-items-center rounded-xl border border-dashed">
        <div className="flex flex-col items-center gap-3 text-muted-foreground">
          <Icon className="size-8" strokeWidth={1.25} />
          <p className="text-sm">{t("pages.comingSoon")}</p>
        </div>
      </div>
    </section>
  );
}
