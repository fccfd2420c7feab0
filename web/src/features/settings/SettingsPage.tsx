import { Settings } from "lucide-react";
import { useTranslation } from "react-i18next";
import { PagePlaceholder } from "@/components/PagePlaceholder";

export function SettingsPage() {
  const { t } = useTranslation();
  return <PagePlaceholder title={t("nav.settings")} icon={Settings} />;
}
