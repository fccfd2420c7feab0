import { useId } from "react";
import { Switch } from "@/components/ui/switch";

interface SettingsToggleProps {
  label: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  /** Off and not to be changed, with `hint` saying why. */
  disabled?: boolean;
  hint?: string;
}

/** A label with its switch at the right; the whole row's label toggles it. */
export function SettingsToggle({
  label,
  checked,
  onCheckedChange,
  disabled,
  hint,
}: SettingsToggleProps) {
  const id = useId();
  const hintId = useId();
  return (
    <div className="flex min-h-9 items-center justify-between gap-4">
      <div className="min-w-0">
        <label
          htmlFor={id}
          className={disabled ? "text-sm text-muted-foreground" : "cursor-pointer text-sm"}
        >
          {label}
        </label>
        {hint && (
          <p id={hintId} className="text-xs text-muted-foreground">
            {hint}
          </p>
        )}
      </div>
      <Switch
        id={id}
        checked={checked}
        disabled={disabled}
        aria-describedby={hint ? hintId : undefined}
        onCheckedChange={onCheckedChange}
      />
    </div>
  );
}
