import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Input } from "@/components/ui/input";
import { SelectMenu } from "@/components/ui/select-menu";
import {
  EDITOR_SWITCHES,
  FONT_FAMILIES,
  LINE_NUMBER_CHOICES,
  MAX_FONT_SIZE,
  MIN_FONT_SIZE,
  themeMenuGroups,
  useEditorPrefsStore,
  type LineNumbers,
} from "@/stores/editorPrefs";
import { SettingsToggle } from "./SettingsToggle";

function Field({
  label,
  htmlFor,
  children,
}: {
  label: string;
  htmlFor: string;
  children: ReactNode;
}) {
  return (
    <div className="space-y-1.5">
      <label htmlFor={htmlFor} className="text-sm font-medium">
        {label}
      </label>
      {children}
    </div>
  );
}

/**
 * The font size as typed: a size inside the range is kept at once, anything else waits for
 * the field to be left, so typing "12" does not pass through a clamped 10.
 */
function FontSizeField() {
  const size = useEditorPrefsStore((s) => s.fontSize);
  const setFontSize = useEditorPrefsStore((s) => s.setFontSize);
  const [draft, setDraft] = useState(String(size));
  // A size changed elsewhere (the editor's toolbar) replaces what was typed here.
  const [shown, setShown] = useState(size);
  if (shown !== size) {
    setShown(size);
    setDraft(String(size));
  }

  const commit = () => {
    const n = Number(draft);
    if (draft.trim() !== "" && Number.isFinite(n)) setFontSize(n);
    setDraft(String(useEditorPrefsStore.getState().fontSize));
  };

  return (
    <Input
      id="editor-font-size"
      type="number"
      inputMode="numeric"
      min={MIN_FONT_SIZE}
      max={MAX_FONT_SIZE}
      value={draft}
      onChange={(e) => {
        setDraft(e.target.value);
        const n = Number(e.target.value);
        if (e.target.value !== "" && n >= MIN_FONT_SIZE && n <= MAX_FONT_SIZE) setFontSize(n);
      }}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && commit()}
    />
  );
}

export function EditorPrefsSectionContent() {
  const { t } = useTranslation();
  const p = useEditorPrefsStore();

  const themeGroups = themeMenuGroups(t("settings.light"), t("settings.dark"));

  return (
    <div className="space-y-6">
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
        <Field label={t("settings.theme")} htmlFor="editor-theme">
          <SelectMenu
            id="editor-theme"
            value={p.editorTheme}
            onValueChange={p.setEditorTheme}
            groups={themeGroups}
          />
        </Field>
        <Field label={t("settings.font")} htmlFor="editor-font">
          <SelectMenu
            id="editor-font"
            value={p.fontFamilyId}
            onValueChange={p.setFontFamilyId}
            options={FONT_FAMILIES.map((f) => ({ value: f.id, label: f.label }))}
          />
        </Field>
        <Field label={t("settings.fontSize")} htmlFor="editor-font-size">
          <FontSizeField />
        </Field>
        <Field label={t("settings.lineNumbers")} htmlFor="editor-line-numbers">
          <SelectMenu
            id="editor-line-numbers"
            value={p.lineNumbers}
            onValueChange={(v) => p.setLineNumbers(v as LineNumbers)}
            options={LINE_NUMBER_CHOICES.map((c) => ({ value: c.value, label: t(c.labelKey) }))}
          />
        </Field>
      </div>
      <div className="grid grid-cols-1 gap-x-8 gap-y-1 sm:grid-cols-2">
        {EDITOR_SWITCHES.map((row) => (
          <SettingsToggle
            key={row.labelKey}
            label={t(row.labelKey)}
            checked={row.get(p)}
            onCheckedChange={(on) => row.set(p, on)}
          />
        ))}
      </div>
    </div>
  );
}
