import { Code, Keyboard, Settings, Store, type LucideIcon } from "lucide-react";

export interface NavigationItem {
  /** Key of the label in the `nav` section. */
  label: "macros" | "scripts" | "marketplace" | "settings";
  to: string;
  icon: LucideIcon;
}

export const UPPER_NAV: NavigationItem[] = [
  { label: "macros", to: "/macros", icon: Keyboard },
  { label: "scripts", to: "/scripts", icon: Code },
  { label: "marketplace", to: "/marketplace", icon: Store },
];

export const LOWER_NAV: NavigationItem[] = [{ label: "settings", to: "/settings", icon: Settings }];
