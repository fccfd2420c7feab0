import { useTranslation } from "react-i18next";
import { AccountMenu } from "./AccountMenu";
import { NavItem } from "./NavItem";
import { LOWER_NAV, UPPER_NAV } from "./navigation";
import { useUpdateStore } from "@/stores/update";

export function NavRail() {
  const { t } = useTranslation();
  const updateAvailable = useUpdateStore((s) => s.availableUpdate !== null);
  return (
    <nav
      aria-label="Main"
      className="flex w-14 shrink-0 flex-col items-center border-r bg-background py-3"
    >
      <div className="flex flex-col items-center gap-1">
        {UPPER_NAV.map((item) => (
          <NavItem key={item.to} item={item} />
        ))}
      </div>
      <div className="flex-1" />
      <div className="flex flex-col items-center gap-1 border-t pt-3">
        {LOWER_NAV.map((item) => (
          <NavItem
            key={item.to}
            item={item}
            badge={item.to === "/settings" && updateAvailable}
            updateLabel={t("shell.updateAvailable")}
          />
        ))}
        <AccountMenu />
      </div>
    </nav>
  );
}
