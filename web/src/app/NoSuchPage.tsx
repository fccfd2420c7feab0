import { useTranslation } from "react-i18next";
import { Link, useLocation } from "react-router";

/** An address no page answers, shown inside the frame so the rail stays to go elsewhere. */
export function NoSuchPage() {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  return (
    <div role="alert" className="grid h-full place-items-center text-sm text-muted-foreground">
      <div className="flex flex-col items-center gap-2">
        <p>{t("common.noSuchPage", { path: pathname })}</p>
        <Link to="/macros" className="text-primary underline-offset-4 hover:underline">
          {t("nav.macros")}
        </Link>
      </div>
    </div>
  );
}
