import { useId } from "react";
import { Switch } from "@/components/ui/switch";

interface SettingsToggleProps {
  label: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}

/** A label with its switch at the right; the whole row's label toggles it. */
export function SettingsToggle({ label, checked, onCheckedChange }: SettingsToggleProps) {
  const id = useId();
  return (
    <div className="flex min-h-9 items-center justify-between gap-4">
      <label htmlFor={id} className="cursor-pointer text-sm">
        {label}
      </label>
      <Switch id={id} checked={checked} onCheckedChange={onCheckedChange} />
    </div>
  );
}
