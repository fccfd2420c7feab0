// The settings panel a running script builds: the core's element tree drawn as controls, and
// each user action sent back to the script. The core answers a change with a new tree.
import { FolderOpen, Plus, X } from "lucide-react";
import {
  createContext,
  useContext,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { invoke } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { SelectMenu } from "@/components/ui/select-menu";
import { Switch } from "@/components/ui/switch";
import { HotkeyButton } from "@/features/hotkeys/HotkeyButton";
import { cn } from "@/lib/cn";
import { errorText } from "../errors";

export const SLIDER_DEBOUNCE_MS = 80;

export interface UiElement {
  type: string;
  id?: string;
  label?: string;
  options?: unknown;
  columns?: unknown;
  filters?: unknown;
  isDirectory?: boolean;
  value?: unknown;
  min?: number | null;
  max?: number | null;
  checked?: boolean;
  children?: UiElement[];
}

/** Sends one action; resolves to whether the script took it. */
type SendAction = (elementId: string, value: unknown) => Promise<boolean>;

const ActionContext = createContext<SendAction>(() => Promise.resolve(false));

interface ScriptUIProps {
  elements: unknown[];
  scriptId: string;
}

export function ScriptUI({ elements, scriptId }: ScriptUIProps) {
  const { t } = useTranslation();
  const send: SendAction = async (elementId, value) => {
    try {
      await invoke("script_ui_action", { scriptId, elementId, value: JSON.stringify(value) });
      return true;
    } catch (err) {
      // The script did not take the change (it stopped, or refused it): say so, and the
      // control shows the script's value again.
      toast.error(errorText(err, t("scripts.ui.actionFailed")));
      return false;
    }
  };
  return (
    <ActionContext.Provider value={send}>
      <div className="flex flex-col gap-3" data-testid="script-ui">
        <ElementList elements={elements} />
      </div>
    </ActionContext.Provider>
  );
}

function ElementList({ elements }: { elements: unknown }) {
  if (!Array.isArray(elements)) return null;
  return (
    <>
      {(elements as unknown[]).map((el, i) =>
        isElement(el) ? <ScriptUIElement key={el.id ?? `#${i}`} element={el} /> : null,
      )}
    </>
  );
}

const isElement = (v: unknown): v is UiElement =>
  typeof v === "object" && v !== null && typeof (v as { type?: unknown }).type === "string";

const asText = (v: unknown): string => (typeof v === "string" ? v : "");
const asTextList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : [];

export function ScriptUIElement({ element }: { element: UiElement }) {
  switch (element.type) {
    case "Text":
      return <p className="text-xs text-muted-foreground">{element.label}</p>;
    case "Button":
      return <ButtonElement element={element} />;
    case "TextInput":
      return <TextElement element={element} multiline={false} />;
    case "TextArea":
      return <TextElement element={element} multiline />;
    case "Toggle":
      return <ToggleElement element={element} />;
    case "Slider":
      return <SliderElement element={element} />;
    case "Dropdown":
      return <DropdownElement element={element} />;
    case "ColorPicker":
      return <ColorElement element={element} />;
    case "HotkeyCapture":
      return <HotkeyCaptureElement element={element} />;
    case "FilePicker":
      return <FilePickerElement element={element} />;
    case "DataGrid":
      return <DataGridElement element={element} />;
    case "ListBox":
      return <ListBoxElement element={element} />;
    case "TabGroup":
      return <TabGroupElement element={element} />;
    case "Row":
      return (
        <div className="flex flex-row items-center gap-2">
          <ElementList elements={element.children} />
        </div>
      );
    case "Column":
      return (
        <div className="flex flex-col gap-2">
          <ElementList elements={element.children} />
        </div>
      );
    default:
      return null;
  }
}

/** How many of the user's changes wait for their echo at most; older ones are let go. */
const MAX_AWAITED_ECHOES = 100;

/**
 * The value an element shows: the tree's at first, later the tree's only when it differs
 * from the tree value taken last and is no echo of a change the user made: an echo comes
 * after the change it answers, often after the user's next keystroke, and never replaces
 * what the user has typed since. The user's changes show at once; a refused change shows
 * the tree's value again.
 */
function useShownValue<T>(treeValue: T, same: (a: T, b: T) => boolean = Object.is) {
  const [shown, setShown] = useState(treeValue);
  const [taken, setTaken] = useState(treeValue);
  // The user's changes sent and not yet echoed, oldest first.
  const [awaited, setAwaited] = useState<T[]>([]);
  if (!same(treeValue, taken)) {
    setTaken(treeValue);
    const echoed = awaited.findIndex((v) => same(v, treeValue));
    if (echoed >= 0) {
      // The echo of one of the user's changes: that one and those before it are answered.
      setAwaited(awaited.slice(echoed + 1));
    } else {
      setAwaited([]);
      setShown(treeValue);
    }
  }
  const send = useContext(ActionContext);
  const takenRef = useRef(taken);
  useEffect(() => {
    takenRef.current = taken;
  });
  /** Shows the value and sends it (as `sent`, when that differs from what is shown). */
  const change = (elementId: string, value: T, sent: unknown = value) => {
    setShown(value);
    setAwaited((list) => [...list, value].slice(-MAX_AWAITED_ECHOES));
    return send(elementId, sent).then((ok) => {
      if (!ok) {
        setAwaited([]);
        setShown(takenRef.current);
      }
    });
  };
  return { shown, setShown, change, send, takenRef };
}

function Labelled({
  label,
  htmlFor,
  children,
}: {
  label?: string;
  htmlFor?: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      {label ? (
        <label htmlFor={htmlFor} className="text-xs font-medium">
          {label}
        </label>
      ) : null}
      {children}
    </div>
  );
}

function useControlId(element: UiElement) {
  const [fallback] = useState(() => `ui-${Math.random().toString(36).slice(2)}`);
  return `script-ui-${element.id ?? fallback}`;
}

function ButtonElement({ element }: { element: UiElement }) {
  const send = useContext(ActionContext);
  return (
    <div>
      <Button size="sm" variant="secondary" onClick={() => void send(element.id ?? "", null)}>
        {element.label}
      </Button>
    </div>
  );
}

function TextElement({ element, multiline }: { element: UiElement; multiline: boolean }) {
  const { shown, change } = useShownValue(asText(element.value));
  const id = useControlId(element);
  const onChange = (v: string) => void change(element.id ?? "", v);
  return (
    <Labelled label={element.label} htmlFor={id}>
      {multiline ? (
        <textarea
          id={id}
          value={shown}
          onChange={(e) => onChange(e.target.value)}
          className="min-h-[60px] w-full rounded-md border border-input bg-background px-2.5 py-1.5 text-sm focus-visible:border-ring focus-visible:outline-2 focus-visible:outline-ring/40"
        />
      ) : (
        <Input id={id} value={shown} onChange={(e) => onChange(e.target.value)} />
      )}
    </Labelled>
  );
}

function ToggleElement({ element }: { element: UiElement }) {
  const send = useContext(ActionContext);
  const id = useControlId(element);
  return (
    <div className="flex items-center gap-2">
      <Switch
        id={id}
        checked={element.checked === true}
        onCheckedChange={(checked) => void send(element.id ?? "", checked)}
      />
      <label htmlFor={id} className="min-h-4 text-sm">
        {element.label ?? ""}
      </label>
    </div>
  );
}

const toNumber = (v: unknown): number => {
  const n = Number(v ?? 0);
  return Number.isFinite(n) ? n : 0;
};

/** How far along its track a slider's value is, in percent (0 to 100). */
function fillShare(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
}

function SliderElement({ element }: { element: UiElement }) {
  const { shown, setShown, send, takenRef } = useShownValue(toNumber(element.value));
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const min = typeof element.min === "number" ? element.min : 0;
  const max = typeof element.max === "number" ? element.max : 100;
  const id = useControlId(element);
  const onMove = (value: number) => {
    setShown(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      void send(element.id ?? "", value).then((ok) => {
        if (!ok) setShown(takenRef.current);
      });
    }, SLIDER_DEBOUNCE_MS);
  };
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between text-xs">
        <label htmlFor={id} className="min-h-4 font-medium">
          {element.label ?? ""}
        </label>
        <span className="font-mono text-muted-foreground" data-testid="slider-value">
          {Math.round(shown)}
        </span>
      </div>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={1}
        value={shown}
        onChange={(e) => onMove(Number(e.target.value))}
        className="qv-range w-full"
        style={{ "--fill": `${fillShare(shown, min, max)}%` } as CSSProperties}
      />
    </div>
  );
}

// The menu keeps "" for "nothing chosen" and needs each value once: a script's empty option
// goes under a stand-in, and a repeated one is shown once.
const EMPTY_OPTION = "\u0000";

function DropdownElement({ element }: { element: UiElement }) {
  const send = useContext(ActionContext);
  const id = useControlId(element);
  const options = [...new Set(asTextList(element.options))].map((o) =>
    o === "" ? { value: EMPTY_OPTION, label: "\u00a0" } : { value: o, label: o },
  );
  const value = asText(element.value);
  const chosen =
    value === "" && options.some((o) => o.value === EMPTY_OPTION) ? EMPTY_OPTION : value;
  return (
    <Labelled label={element.label} htmlFor={id}>
      <SelectMenu
        id={id}
        value={chosen}
        onValueChange={(v) => void send(element.id ?? "", v === EMPTY_OPTION ? "" : v)}
        options={options}
      />
    </Labelled>
  );
}

function ColorElement({ element }: { element: UiElement }) {
  const tree = typeof element.value === "string" ? element.value : "#000000";
  const { shown, change } = useShownValue(tree);
  const { t } = useTranslation();
  const id = useControlId(element);
  const onChange = (v: string) => void change(element.id ?? "", v);
  // The swatch takes only #rrggbb; a typed text that is not one leaves it black.
  const swatch = /^#[0-9a-fA-F]{6}$/.test(shown) ? shown.toLowerCase() : "#000000";
  return (
    <Labelled label={element.label} htmlFor={id}>
      <div className="flex items-center gap-2">
        <input
          type="color"
          aria-label={t("scripts.ui.colorSwatch")}
          value={swatch}
          onChange={(e) => onChange(e.target.value)}
          className="h-8 w-10 cursor-pointer rounded border border-input bg-background p-0.5"
        />
        <Input
          id={id}
          value={shown}
          onChange={(e) => onChange(e.target.value)}
          className="font-mono"
        />
      </div>
    </Labelled>
  );
}

function HotkeyCaptureElement({ element }: { element: UiElement }) {
  const { shown, change } = useShownValue(asText(element.value));
  return (
    <Labelled label={element.label}>
      <HotkeyButton
        value={shown}
        onCapture={(binding) => void change(element.id ?? "", binding.display, binding)}
      />
    </Labelled>
  );
}

/**
 * The dialog's filter for the patterns, or none: one filter with the extensions, named by the
 * patterns themselves ("*.png, *.jpg"), which is what a chooser's filter list shows a user.
 */
export function fileDialogFilters(patterns: string[]) {
  if (patterns.length === 0) return undefined;
  const extensions = patterns.map((p) => p.replace(/^\*\./, ""));
  return [{ name: extensions.map((e) => `*.${e}`).join(", "), extensions }];
}

function FilePickerElement({ element }: { element: UiElement }) {
  const { t } = useTranslation();
  const { shown, change } = useShownValue(asText(element.value));
  const directory = element.isDirectory === true;
  const id = useControlId(element);
  const browse = async () => {
    const filters = fileDialogFilters(asTextList(element.filters));
    let chosen: string | string[] | null;
    try {
      chosen = await invoke("plugin:dialog|open", {
        multiple: false,
        directory,
        // The chooser is titled by what the script asks for.
        title:
          element.label ||
          (directory ? t("scripts.ui.chooseFolderTitle") : t("scripts.ui.chooseFileTitle")),
        ...(filters ? { filters } : {}),
      });
    } catch (err) {
      toast.error(errorText(err, t("scripts.ui.dialogFailed")));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path === "string" && path !== "") await change(element.id ?? "", path);
  };
  return (
    <Labelled label={element.label} htmlFor={id}>
      <div className="flex items-center gap-2">
        <Input
          id={id}
          readOnly
          value={shown}
          placeholder={directory ? t("scripts.ui.selectFolder") : t("scripts.ui.selectFile")}
        />
        <Button
          size="icon"
          variant="outline"
          aria-label={directory ? t("scripts.ui.selectFolder") : t("scripts.ui.selectFile")}
          onClick={() => void browse()}
        >
          <FolderOpen />
        </Button>
      </div>
    </Labelled>
  );
}

interface GridColumn {
  key: string;
  title?: string;
  type?: string;
  buttonText?: string;
}

function DataGridElement({ element }: { element: UiElement }) {
  const { t } = useTranslation();
  const send = useContext(ActionContext);
  const columns: GridColumn[] = Array.isArray(element.columns)
    ? (element.columns as unknown[]).filter(
        (c): c is GridColumn =>
          typeof c === "object" && c !== null && typeof (c as GridColumn).key === "string",
      )
    : [];
  const rows: Record<string, unknown>[] = Array.isArray(element.value)
    ? (element.value as unknown[]).map((r) =>
        typeof r === "object" && r !== null ? (r as Record<string, unknown>) : {},
      )
    : [];
  const gridId = element.id ?? "";
  return (
    <div className="overflow-x-auto rounded-md border">
      <table className="w-full text-sm">
        <thead className="bg-muted/50 text-xs text-muted-foreground">
          <tr>
            {columns.map((c) => (
              <th key={c.key} className="px-2 py-1.5 text-left font-medium">
                {c.title ?? ""}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td
                colSpan={Math.max(columns.length, 1)}
                className="px-2 py-3 text-center text-xs text-muted-foreground"
              >
                {t("scripts.ui.noData")}
              </td>
            </tr>
          ) : (
            rows.map((row, rowIndex) => (
              <tr key={rowIndex} className="border-t">
                {columns.map((c) => (
                  <td key={c.key} className="px-2 py-1">
                    {c.type === "checkbox" ? (
                      <Checkbox
                        aria-label={`${c.title || c.key} ${rowIndex + 1}`}
                        checked={!!row[c.key]}
                        onCheckedChange={(checked) =>
                          void send(gridId, {
                            action: "cell",
                            rowIndex,
                            key: c.key,
                            value: checked === true,
                          })
                        }
                      />
                    ) : c.type === "button" ? (
                      <Button
                        size="sm"
                        variant="outline"
                        className="h-6 active:scale-95"
                        onClick={() =>
                          void send(gridId, { action: "button", rowIndex, key: c.key })
                        }
                      >
                        {c.buttonText ?? c.title ?? ""}
                      </Button>
                    ) : (
                      <span>{row[c.key] == null ? "" : String(row[c.key])}</span>
                    )}
                  </td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

const sameJson = (a: string[], b: string[]) => JSON.stringify(a) === JSON.stringify(b);

function ListBoxElement({ element }: { element: UiElement }) {
  const { t } = useTranslation();
  const { shown, change } = useShownValue(asTextList(element.value), sameJson);
  const [draft, setDraft] = useState("");
  const id = useControlId(element);
  const add = () => {
    const item = draft.trim();
    if (item === "") return;
    setDraft("");
    void change(element.id ?? "", [...shown, item]);
  };
  return (
    <Labelled label={element.label} htmlFor={id}>
      <ul className="max-h-40 overflow-y-auto rounded-md border" role="list">
        {shown.map((item, i) => (
          <li
            key={i}
            className="flex items-center gap-2 border-b px-2 py-1 text-sm last:border-b-0"
          >
            <span className="min-w-0 flex-1 truncate">{item}</span>
            <button
              type="button"
              aria-label={t("scripts.ui.removeItem", { item })}
              className="rounded p-0.5 text-muted-foreground hover:bg-accent hover:text-foreground"
              onClick={() =>
                void change(
                  element.id ?? "",
                  shown.filter((_, j) => j !== i),
                )
              }
            >
              <X className="size-3.5" />
            </button>
          </li>
        ))}
      </ul>
      <div className="flex items-center gap-2">
        <Input
          id={id}
          value={draft}
          placeholder={t("scripts.ui.addItem")}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <Button
          size="icon"
          variant="outline"
          aria-label={t("scripts.ui.addItemButton")}
          onClick={add}
        >
          <Plus />
        </Button>
      </div>
    </Labelled>
  );
}

function TabGroupElement({ element }: { element: UiElement }) {
  const tabs = (Array.isArray(element.children) ? element.children : []).filter(
    (c) => isElement(c) && c.type === "Tab",
  );
  const [selected, setSelected] = useState(0);
  if (tabs.length === 0) return null;
  const current = Math.min(selected, tabs.length - 1);
  return (
    <div className="flex flex-col gap-3">
      <div role="tablist" className="flex gap-1 border-b">
        {tabs.map((tab, i) => (
          <button
            key={tab.id ?? `#${i}`}
            type="button"
            role="tab"
            aria-selected={i === current}
            onClick={() => setSelected(i)}
            className={cn(
              "-mb-px border-b-2 px-3 py-1.5 text-sm",
              i === current
                ? "border-primary font-medium text-foreground"
                : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            {tab.label ?? ""}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="flex flex-col gap-3">
        <ElementList elements={tabs[current]!.children} />
      </div>
    </div>
  );
}
