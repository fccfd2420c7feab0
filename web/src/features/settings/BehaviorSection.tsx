import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { invoke } from "@/bridge";
import { SelectMenu } from "@/components/ui/select-menu";
import { useEditorPrefsStore, type ScriptTab } from "@/stores/editorPrefs";
import { SettingsToggle } from "./SettingsToggle";

/** The switches the core keeps in its settings, each with its pair of commands. */
const SWITCHES = [
  {
    id: "closeToTray",
    get: "get_close_to_tray",
    set: "set_close_to_tray",
    label: "settings.closeToTray",
    // Hidden with no tray icon to bring it back the window would be lost: the core quits.
    needsTray: true,
  },
  {
    id: "stopMacrosOnFocusChange",
    get: "get_stop_macros_on_focus_change",
    set: "set_stop_macros_on_focus_change",
    label: "settings.stopMacrosOnFocusChange",
  },
  {
    id: "panicStopOnDesktopSwitch",
    get: "get_panic_stop_on_desktop_switch",
    set: "set_panic_stop_on_desktop_switch",
    label: "settings.panicStopOnDesktopSwitch",
  },
] as const;

function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === "string" ? err : String(err);
}

function BehaviorSwitch({ spec }: { spec: (typeof SWITCHES)[number] }) {
  const { t } = useTranslation();
  // On until the core answers, as a missing setting counts as on there too.
  const [enabled, setEnabled] = useState(true);
  // A change made before the core's first answer wins over that answer.
  const changed = useRef(false);

  useEffect(() => {
    let live = true;
    invoke(spec.get).then(
      (value) => live && !changed.current && setEnabled(value !== false),
      (err: unknown) => console.error(`${spec.get}:`, err),
    );
    return () => {
      live = false;
    };
  }, [spec.get]);

  // Known to be there until the core says otherwise, so a working switch never flickers off.
  const [trayShown, setTrayShown] = useState(true);
  const needsTray = "needsTray" in spec && spec.needsTray;
  useEffect(() => {
    if (!needsTray) return;
    let live = true;
    invoke("get_tray_available").then(
      (shown) => live && setTrayShown(shown !== false),
      (err: unknown) => console.error("get_tray_available:", err),
    );
    return () => {
      live = false;
    };
  }, [needsTray]);

  const change = (next: boolean) => {
    changed.current = true;
    setEnabled(next);
    invoke(spec.set, { enabled: next }).catch((err: unknown) => {
      // The core did not keep it: show what it still holds rather than a choice it lost.
      console.error(`${spec.set}:`, err);
      setEnabled(!next);
      toast.error(t("settings.settingNotSaved", { setting: t(spec.label), msg: failureText(err) }));
    });
  };

  // The stored choice is kept for a desktop that shows the tray; here it does nothing.
  if (needsTray && !trayShown)
    return (
      <SettingsToggle
        label={t(spec.label)}
        checked={false}
        disabled
        hint={t("settings.noTray")}
        onCheckedChange={() => {}}
      />
    );
  return <SettingsToggle label={t(spec.label)} checked={enabled} onCheckedChange={change} />;
}

export function BehaviorSection() {
  const { t } = useTranslation();
  const tab = useEditorPrefsStore((s) => s.defaultScriptTab);
  const setTab = useEditorPrefsStore((s) => s.setDefaultScriptTab);
  return (
    <div className="space-y-1">
      {SWITCHES.map((spec) => (
        <BehaviorSwitch key={spec.id} spec={spec} />
      ))}
      <div className="flex min-h-9 items-center justify-between gap-4 pt-1">
        <span className="text-sm">{t("settings.defaultScriptTab")}</span>
        <SelectMenu
          aria-label={t("settings.defaultScriptTab")}
          className="w-[160px]"
          value={tab}
          onValueChange={(v) => setTab(v as ScriptTab)}
          options={[
            { value: "overview", label: t("settings.overview") },
            { value: "editor", label: t("settings.editorTab") },
          ]}
        />
      </div>
    </div>
  );
}
