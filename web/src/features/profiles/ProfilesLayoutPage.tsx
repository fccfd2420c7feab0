import { Keyboard } from "lucide-react";
import { Outlet } from "react-router";
import { useTranslation } from "react-i18next";
import { PagePlaceholder } from "@/components/PagePlaceholder";

export function ProfilesLayoutPage() {
  const { t } = useTranslation();
  return (
    <>
      <PagePlaceholder title={t("nav.macros")} icon={Keyboard} />
      <Outlet />
    </>
  );
}
