import { Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { MappingMode } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Select } from "@/components/ui/select";
import { HotkeyButton } from "@/features/hotkeys/HotkeyButton";
import { cn } from "@/lib/cn";
import { canBlock, capturePatch, type Trigger } from "./triggers";

export const MODES: MappingMode[] = ["once", "toggle", "hold"];

interface TriggerRowProps {
  trigger: Trigger;
  onChange: (patch: Partial<Omit<Trigger, "_uid">>) => void;
  onRemove: () => void;
}

/** One trigger of the macro editor: binding, mode, block, delete. */
export function TriggerRow({ trigger, onChange, onRemove }: TriggerRowProps) {
  const { t } = useTranslation();
  const hid = !canBlock(trigger.key);
  return (
    <div
      className="flex items-center gap-2 rounded-lg border bg-card p-2"
      data-testid="trigger-row"
    >
      <HotkeyButton
        value={trigger.key}
        className="min-w-36 flex-1"
        onCapture={(key) => onChange(capturePatch(key))}
      />
      <Select
        aria-label={t("triggers.mode")}
        value={trigger.mode}
        onChange={(e) => onChange({ mode: e.target.value as MappingMode })}
        className="w-24"
      >
        {MODES.map((m) => (
          <option key={m} value={m}>
            {t(`triggers.${m}`)}
          </option>
        ))}
      </Select>
      <label className={cn("flex items-center gap-1.5 px-1 text-xs", hid && "opacity-50")}>
        <input
          type="checkbox"
          className="size-3.5 accent-[var(--primary)]"
          checked={trigger.block_input}
          disabled={hid}
          onChange={(e) => onChange({ block_input: e.target.checked })}
        />
        {t("macroCard.block")}
      </label>
      <Button variant="ghost" size="icon" aria-label={t("common.delete")} onClick={onRemove}>
        <Trash2 />
      </Button>
    </div>
  );
}
