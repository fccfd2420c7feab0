import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke, type HidDeviceInfo } from "@/bridge";
import { Switch } from "@/components/ui/switch";
import { groupDevices, ignoredPaths, readIgnored, storeIgnored } from "./hid";
import { Tooltip } from "@/components/ui/tooltip";
import { errorText } from "@/features/scripts/errors";

/** The core learns the ignored devices only from here: on each showing and each toggle. */
function pushIgnored(devices: readonly HidDeviceInfo[], ignored: ReadonlySet<string>) {
  invoke("set_ignored_hid_devices", { ignored: ignoredPaths(devices, ignored) }).catch(
    (err: unknown) => console.error("set_ignored_hid_devices:", err),
  );
}

export function HidDevicesSection() {
  const { t } = useTranslation();
  const [devices, setDevices] = useState<HidDeviceInfo[] | null>(null);
  // Why the list could not be read: not the same as a list without devices.
  const [failure, setFailure] = useState<string | null>(null);
  const [ignored, setIgnored] = useState<Set<string>>(readIgnored);

  useEffect(() => {
    let live = true;
    invoke("get_hid_devices").then(
      (list) => {
        if (!live) return;
        const found = Array.isArray(list) ? list : [];
        setDevices(found);
        pushIgnored(found, readIgnored());
      },
      (err: unknown) => {
        console.error("get_hid_devices:", err);
        if (!live) return;
        setFailure(errorText(err, ""));
        setDevices([]);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  if (devices === null)
    return <p className="py-2 text-sm text-muted-foreground">{t("settings.loadingHid")}</p>;
  if (failure !== null)
    return (
      <p role="alert" className="py-2 text-sm text-destructive">
        {failure ? t("settings.hidFailedWhy", { msg: failure }) : t("settings.hidFailed")}
      </p>
    );
  const groups = groupDevices(devices);
  if (groups.length === 0)
    return <p className="py-2 text-sm text-muted-foreground">{t("settings.noHid")}</p>;

  const toggle = (key: string, on: boolean) => {
    const next = new Set(ignored);
    if (on) next.delete(key);
    else next.add(key);
    setIgnored(next);
    storeIgnored(next);
    pushIgnored(devices, next);
  };

  return (
    <ul className="divide-y rounded-lg border">
      {groups.map((g) => (
        <li key={g.key} className="flex items-center justify-between gap-4 px-4 py-3">
          <div className="min-w-0">
            <Tooltip content={g.name}>
              <div className="truncate text-sm font-medium">{g.name}</div>
            </Tooltip>
            <div className="font-mono text-xs text-muted-foreground">
              {g.key.toUpperCase()} · {t("settings.interfaces", { count: g.devices.length })}
            </div>
          </div>
          <Switch
            aria-label={g.name}
            checked={!ignored.has(g.key)}
            onCheckedChange={(on) => toggle(g.key, on)}
          />
        </li>
      ))}
    </ul>
  );
}
