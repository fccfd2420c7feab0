import { Code } from "lucide-react";
import { useTranslation } from "react-i18next";
import { PagePlaceholder } from "@/components/PagePlaceholder";

export function ScriptsPage() {
  const { t } = useTranslation();
  return <PagePlaceholder title={t("nav.scripts")} icon={Code} />;
}
