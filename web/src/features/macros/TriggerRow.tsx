import { Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { MappingMode } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { SelectMenu } from "@/components/ui/select-menu";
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
      <SelectMenu
        aria-label={t("triggers.mode")}
        value={trigger.mode}
        onValueChange={(mode) => onChange({ mode: mode as MappingMode })}
        options={MODES.map((m) => ({ value: m, label: t(`triggers.${m}`) }))}
        className="w-24"
      />
      <label className={cn("flex items-center gap-1.5 px-1 text-xs", hid && "opacity-50")}>
        <Checkbox
          className="size-3.5"
          checked={trigger.block_input}
          disabled={hid}
          onCheckedChange={(checked) => onChange({ block_input: checked === true })}
        />
        {t("macroCard.block")}
      </label>
      <Button variant="ghost" size="icon" aria-label={t("common.delete")} onClick={onRemove}>
        <Trash2 />
      </Button>
    </div>
  );
}
