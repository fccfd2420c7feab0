// The thin bar above the script editor: theme, font size and the other editor preferences.
import * as Popover from "@radix-ui/react-popover";
import { Minus, Plus, Settings2 } from "lucide-react";
import { useId } from "react";
import { useTranslation } from "react-i18next";
import { Button, type ButtonProps } from "@/components/ui/button";
import { SelectMenu } from "@/components/ui/select-menu";
import { Switch } from "@/components/ui/switch";
import { Tooltip } from "@/components/ui/tooltip";
import {
  EDITOR_SWITCHES,
  FONT_FAMILIES,
  LINE_NUMBER_CHOICES,
  MAX_FONT_SIZE,
  MIN_FONT_SIZE,
  themeMenuGroups,
  useEditorPrefsStore,
  type EditorPrefsState,
  type LineNumbers,
} from "@/stores/editorPrefs";

function SwitchRow({
  label,
  checked,
  onChange,
}: {
  label: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="flex items-center justify-between gap-3 py-1">
      <label htmlFor={id} className="cursor-pointer text-xs">
        {label}
      </label>
      <Switch id={id} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}

/** A small icon button whose tooltip is also its accessible name. */
function ToolButton({ label, ...props }: { label: string } & ButtonProps) {
  return (
    <Tooltip content={label}>
      <Button variant="ghost" size="icon" className="size-6" aria-label={label} {...props} />
    </Tooltip>
  );
}

function SettingsPopover({ p }: { p: EditorPrefsState }) {
  const { t } = useTranslation();
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <ToolButton label={t("scriptEditor.editorSettings")}>
          <Settings2 />
        </ToolButton>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          align="end"
          sideOffset={6}
          className="z-50 w-60 rounded-lg border bg-popover p-3 text-popover-foreground shadow-md"
        >
          <p className="mb-2 text-sm font-semibold">{t("scriptEditor.editorSettingsTitle")}</p>
          <div className="space-y-2">
            <div className="space-y-1">
              <span className="text-xs text-muted-foreground">{t("settings.font")}</span>
              <SelectMenu
                aria-label={t("settings.font")}
                value={p.fontFamilyId}
                onValueChange={p.setFontFamilyId}
                options={FONT_FAMILIES.map((f) => ({ value: f.id, label: f.label }))}
              />
            </div>
            <div className="space-y-1">
              <span className="text-xs text-muted-foreground">{t("settings.lineNumbers")}</span>
              <SelectMenu
                aria-label={t("settings.lineNumbers")}
                value={p.lineNumbers}
                onValueChange={(v) => p.setLineNumbers(v as LineNumbers)}
                options={LINE_NUMBER_CHOICES.map((c) => ({ value: c.value, label: t(c.labelKey) }))}
              />
            </div>
            <div>
              {EDITOR_SWITCHES.map((row) => (
                <SwitchRow
                  key={row.labelKey}
                  label={t(row.labelKey)}
                  checked={row.get(p)}
                  onChange={(on) => row.set(p, on)}
                />
              ))}
            </div>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export function EditorToolbar() {
  const { t } = useTranslation();
  const p = useEditorPrefsStore();
  return (
    <div
      className="flex h-8 shrink-0 items-center gap-2 border-b px-2 text-xs"
      data-testid="editor-toolbar"
    >
      <SelectMenu
        aria-label={t("settings.theme")}
        data-testid="editor-theme-select"
        className="h-6 w-48 text-xs"
        value={p.editorTheme}
        onValueChange={p.setEditorTheme}
        groups={themeMenuGroups(t("settings.light"), t("settings.dark"))}
      />
      <div className="flex items-center gap-1">
        <ToolButton
          label={t("scriptEditor.decreaseFont")}
          disabled={p.fontSize <= MIN_FONT_SIZE}
          onClick={() => p.setFontSize(p.fontSize - 1)}
        >
          <Minus />
        </ToolButton>
        <span className="w-6 text-center tabular-nums" data-testid="editor-font-size">
          {p.fontSize}
        </span>
        <ToolButton
          label={t("scriptEditor.increaseFont")}
          disabled={p.fontSize >= MAX_FONT_SIZE}
          onClick={() => p.setFontSize(p.fontSize + 1)}
        >
          <Plus />
        </ToolButton>
      </div>
      <div className="flex-1" />
      <SettingsPopover p={p} />
    </div>
  );
}
