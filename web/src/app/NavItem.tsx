import { NavLink, useMatch } from "react-router";
import { useTranslation } from "react-i18next";
import { Tooltip } from "@/components/ui/tooltip";
import { focusRing } from "@/components/ui/focus";
import { cn } from "@/lib/cn";
import { scriptPageLikely } from "@/features/scripts/editor/warmupSchedule";
import type { NavigationItem } from "./navigation";

interface NavItemProps {
  item: NavigationItem;
  /** Shows the "1" mark of an available update. */
  badge?: boolean;
  updateLabel?: string;
}

export function NavItem({ item, badge = false, updateLabel }: NavItemProps) {
  const { t } = useTranslation();
  const label = t(`nav.${item.label}`);
  const Icon = item.icon;
  // Active on the item's path and below it. Worked out here rather than through
  // NavLink's class callback, which the tooltip trigger's prop merge would flatten.
  const isActive = useMatch({ path: item.to, end: false }) !== null;
  // Pointing at the scripts entry readies the editor the page will show.
  const likely = item.to === "/scripts" ? scriptPageLikely : undefined;
  return (
    <Tooltip side="right" content={badge && updateLabel ? `${label} • ${updateLabel}` : label}>
      <NavLink
        to={item.to}
        onPointerEnter={likely}
        onFocus={likely}
        aria-label={label}
        aria-current={isActive ? "page" : undefined}
        className={cn(
          "group relative grid size-10 place-items-center rounded-lg transition-colors",
          focusRing.rail,
          isActive
            ? "bg-primary/10 text-primary"
            : "text-muted-foreground hover:bg-accent hover:text-foreground",
        )}
      >
        <>
          {isActive && (
            <span
              aria-hidden
              className="absolute top-1/2 -left-2 h-5 w-[3px] -translate-y-1/2 rounded-r-full bg-primary"
            />
          )}
          <Icon className="size-5" strokeWidth={1.75} />
          {badge && (
            <span className="absolute top-1 right-1 grid size-3.5 place-items-center rounded-full bg-destructive text-[9px] leading-none font-semibold text-white">
              1
            </span>
          )}
        </>
      </NavLink>
    </Tooltip>
  );
}
