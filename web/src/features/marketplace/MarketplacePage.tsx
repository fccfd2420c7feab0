import { Store } from "lucide-react";
import { Outlet } from "react-router";
import { useTranslation } from "react-i18next";
import { PagePlaceholder } from "@/components/PagePlaceholder";

export function MarketplacePage() {
  const { t } = useTranslation();
  return (
    <>
      <PagePlaceholder title={t("nav.marketplace")} icon={Store} />
      <Outlet />
    </>
  );
}

export function MarketplaceGridPage() {
  return null;
}

export function MarketplaceItemPage() {
  return null;
}
