import { Check, RefreshCw, Search } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { invoke, type RunningProcess } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { AppIcon } from "./AppIcon";
import { syncProfilesToCore } from "@/api/sync";
import { useCreateProfile } from "@/api/profiles";
import { usePrefetchAppIcons } from "./iconCache";
import { profileRoute } from "./programs";

interface AddProfileDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/**
 * Without a search, the programs with a window (all of them when the core names none);
 * a search finds among every running program, by name, path or desktop name.
 */
export function filterPrograms(programs: RunningProcess[], search: string): RunningProcess[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") {
    const windowed = programs.filter((p) => p.windowed);
    return windowed.length > 0 ? windowed : programs;
  }
  return programs.filter(
    (p) =>
      p.name.toLowerCase().includes(needle) ||
      p.path.toLowerCase().includes(needle) ||
      (p.title ?? "").toLowerCase().includes(needle),
  );
}

export function AddProfileDialog({ open, onOpenChange }: AddProfileDialogProps) {
  // The body mounts on each opening, so search, choice and name start empty every time.
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      {open && <AddProfileBody onOpenChange={onOpenChange} />}
    </Dialog>
  );
}

function AddProfileBody({ onOpenChange }: Pick<AddProfileDialogProps, "onOpenChange">) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const create = useCreateProfile();
  const [programs, setPrograms] = useState<RunningProcess[]>([]);
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [name, setName] = useState("");

  const loadPrograms = useCallback(() => {
    invoke("get_running_processes").then(setPrograms, (err: unknown) =>
      console.error("Failed to fetch processes:", err),
    );
  }, []);

  useEffect(loadPrograms, [loadPrograms]);

  const shown = filterPrograms(programs, search);
  usePrefetchAppIcons(shown.map((p) => p.path));

  const canCreate = selected !== null && name.trim() !== "" && !create.isPending;

  const onCreate = async () => {
    if (!canCreate) return;
    try {
      const created = await create.mutateAsync({ name: name.trim(), file_path: selected });
      await syncProfilesToCore();
      toast.success(t("profiles.created"));
      onOpenChange(false);
      void navigate(profileRoute(created.id));
    } catch {
      toast.error(t("profiles.createFailed"));
    }
  };

  return (
    <DialogContent
      title={t("profiles.addTitle")}
      className="max-w-[28rem]"
      footer={
        <>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!canCreate} onClick={() => void onCreate()}>
            {t("common.create")}
          </Button>
        </>
      }
    >
      <div className="space-y-4">
        <label className="block space-y-1.5">
          <span className="text-xs font-medium">{t("profiles.profileName")}</span>
          <Input
            value={name}
            placeholder={t("profiles.profileName")}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <div className="space-y-1.5">
          <span className="text-xs font-medium">{t("profiles.selectProgram")}</span>
          <div className="overflow-hidden rounded-lg border">
            <div className="flex items-center gap-1 border-b p-1.5">
              <div className="relative flex-1">
                <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
                <Input
                  value={search}
                  placeholder={t("profiles.searchPrograms")}
                  onChange={(e) => setSearch(e.target.value)}
                  className="h-7 border-transparent bg-transparent pl-7 focus-visible:border-transparent"
                />
              </div>
              <Tooltip content={t("profiles.refresh")}>
                <Button
                  size="icon"
                  variant="ghost"
                  className="size-7"
                  aria-label={t("profiles.refresh")}
                  onClick={loadPrograms}
                >
                  <RefreshCw />
                </Button>
              </Tooltip>
            </div>
            <ul
              className="h-48 overflow-auto p-1"
              role="listbox"
              aria-label={t("profiles.selectProgram")}
            >
              {shown.map((p) => {
                const isSelected = selected?.toLowerCase() === p.path.toLowerCase();
                return (
                  <li key={p.path} role="option" aria-selected={isSelected}>
                    <Tooltip content={p.path} side="right">
                      <button
                        type="button"
                        onClick={() => {
                          setSelected(p.path);
                          setName(p.name.replace(/\.exe$/i, ""));
                        }}
                        className={cn(
                          "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm",
                          isSelected ? "bg-primary/10" : "hover:bg-accent",
                        )}
                      >
                        <AppIcon filePath={p.path} />
                        <span className="min-w-0 flex-1 truncate">{p.title || p.name}</span>
                        {p.title && p.title !== p.name && (
                          <span className="max-w-[40%] shrink-0 truncate text-xs text-muted-foreground">
                            {p.name}
                          </span>
                        )}
                        {isSelected && <Check className="size-4 text-primary" />}
                      </button>
                    </Tooltip>
                  </li>
                );
              })}
              {shown.length === 0 && search.trim() !== "" && (
                <li className="py-8 text-center text-sm text-muted-foreground">
                  {t("profiles.noMatch")}
                </li>
              )}
            </ul>
          </div>
        </div>
      </div>
    </DialogContent>
  );
}
