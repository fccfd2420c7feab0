// The declarations the script editor shows for `UI`: written by hand rather than generated
// from method records, since the panel's handles are generic interfaces that the records
// cannot express.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

namespace {

// Holds the TypeScript declarations of `UI` as one string, which ui_docs hands out under the
// module's name. Nothing ties the text to the code behind the methods, so a change to a builder's
// name, argument order or handle has to be repeated here by hand. AddSlider, for example, declares
// id, min, max and label in the order in which add_slider reads arguments 0 to 3. The `decl`
// delimiter is needed because the text itself contains a bracket followed by a quote, as in "Delay
// (ms)", which would end a raw string without a delimiter.
constexpr const char* kUiDeclarations =
    R"decl(/** Base interface for all UI elements returned by UIContainer add methods. */
interface UIElement {
  /** Hides the element without destroying it. Call Show() to make it visible again. */
  Hide(): void;
  /** Makes a previously hidden element visible again. */
  Show(): void;
  /** Permanently removes the element from the UI panel. */
  Destroy(): void;
}

/**
 * A UI element that holds a typed value and notifies listeners on change.
 * Returned by AddSlider, AddTextInput, AddToggle, AddDropdown, AddTextArea,
 * AddColorPicker, AddFilePicker, AddDirectoryPicker and AddListBox.
 * Values are persisted to storage on every change and restored on the next run,
 * so the user's choices survive a restart of the script.
 * @example
 * const enabled = UI.AddToggle("enabled", "Enable feature");
 * enabled.OnChange(v => Console.Log("enabled: " + v));
 */
interface ValueWrapper<T> extends UIElement {
  /** Returns the current value of the element. */
  GetValue(): T;
  /** Programmatically sets the element's value. Persists to storage and triggers OnChange listeners. */
  SetValue(val: T): void;
  /** Registers a callback that fires whenever the user changes the value. */
  OnChange(callback: (newValue: T) => void): void;
}

/** Column descriptor for AddDataGrid. */
interface DataGridColumn {
  /** Unique key used to read row data via rowData[key]. */
  key: string;
  /** Display name shown in the column header. */
  title: string;
  /** "checkbox" for boolean cells, "text" for editable text, "button" for action buttons. */
  type: "checkbox" | "text" | "button";
  /** Button label text (only used when type is "button"). */
  buttonText?: string;
}

/**
 * A tabular UI element with typed rows.
 * Row data is persisted to storage on every change and restored on the next run.
 * Rows are plain objects keyed by column key; rows may carry extra members.
 * @example
 * const grid = UI.AddDataGrid("items", [
 *   { key: "name", title: "Name", type: "text" },
 *   { key: "active", title: "Active", type: "checkbox" },
 * ]);
 * grid.OnRowAction((rowIndex, columnKey) => {
 *   Console.Log("row " + rowIndex + ", column " + columnKey);
 * });
 */
interface DataGridWrapper extends UIElement {
  /** Returns all current rows as an array of plain objects keyed by column key. */
  GetValue(): Record<string, unknown>[];
  /** Replaces all rows with the provided array. Persists to storage immediately. */
  SetValue(rows: Record<string, unknown>[]): void;
  /** Fires when the user interacts with a button-type column cell. */
  OnRowAction(callback: (rowIndex: number, columnKey: string, rowData: Record<string, unknown>) => void): void;
}

/**
 * Displays the currently bound key combination and lets the user rebind it
 * by pressing a new one. The value is the combination's display text.
 * The binding is kept with the value, so OnPressed works again on the next run.
 * @example
 * const trigger = UI.AddHotkeyCapture("trigger", "Trigger key", "Ctrl+Shift+T");
 * trigger.OnChange(combo => Console.Log("New combo: " + combo));
 */
interface HotkeyCaptureWrapper extends ValueWrapper<string> {
  /** Fires when the captured combo is pressed (not just changed). */
  OnPressed(callback: () => void): void;
}

/**
 * A tab-group container. Use AddTab to add named tabs, each with its own
 * ContainerWrapper for further nested elements.
 * @example
 * const tabs = UI.AddTabGroup();
 * tabs.AddTab("Settings", tab => {
 *   tab.AddToggle("verbose", "Verbose logging");
 * });
 */
interface TabGroupWrapper extends UIElement {
  /**
   * Adds a tab with the given name and returns its container.
   * Optionally pass a builder function to populate it immediately.
   */
  AddTab(name: string, builder?: (tab: ContainerWrapper) => void): ContainerWrapper;
}

/**
 * The root UI surface and nested container interface. All Add* methods return
 * a handle for reading values, listening to changes, or further layout.
 * Elements are shown in the order they're added.
 *
 * **Automatic persistence:** every element that takes an `id` as its first
 * argument (AddSlider, AddTextInput, AddToggle, AddDropdown, AddTextArea,
 * AddColorPicker, AddHotkeyCapture, AddFilePicker, AddDirectoryPicker,
 * AddListBox, AddDataGrid) saves its value to per-script storage whenever the
 * user changes it and restores it on the next run. The `id` is the storage
 * key — keep it stable across script edits. Layout-only elements (AddText,
 * AddButton, AddRow, AddColumn, AddTabGroup) have no state and are not persisted.
 * @example
 * UI.AddText("Configure your macro:");
 * const delay = UI.AddSlider("delay", 0, 1000, "Delay (ms)");
 * UI.AddButton("Start", () => {
 *   Console.Log("started");
 * });
 */
interface UIContainer {
  /** Removes all child elements from this container. */
  Clear(): void;
  /** Adds a read-only text label. Not persisted.
   * @example UI.AddText("Status: ready"); */
  AddText(text: string): UIElement;
  /** Adds a clickable button. Not persisted.
   * @example UI.AddButton("Run", () => Console.Log("clicked")); */
  AddButton(text: string, onClick: () => void): UIElement;
  /** Adds a numeric range slider. Value is persisted by `id` and restored on next run.
   * @example const vol = UI.AddSlider("vol", 0, 100, "Volume"); vol.GetValue(); */
  AddSlider(id: string, min: number, max: number, label: string): ValueWrapper<number>;
  /** Adds a single-line text input. Value is persisted by `id` and restored on next run. `defaultText` is only used when no saved value exists.
   * @example UI.AddTextInput("name", "Your name", "Alice"); */
  AddTextInput(id: string, label: string, defaultText?: string): ValueWrapper<string>;
  /** Adds a boolean toggle switch. Value is persisted by `id` and restored on next run.
   * @example UI.AddToggle("on", "Enable"); */
  AddToggle(id: string, label: string): ValueWrapper<boolean>;
  /** Adds a dropdown selector. Value is persisted by `id` and restored on next run.
   * @example UI.AddDropdown("mode", "Mode", ["Fast", "Slow"]); */
  AddDropdown(id: string, label: string, options: string[]): ValueWrapper<string>;
  /** Adds a multi-line text area. Value is persisted by `id` and restored on next run. `defaultText` is only used when no saved value exists.
   * @example UI.AddTextArea("notes", "Notes"); */
  AddTextArea(id: string, label: string, defaultText?: string): ValueWrapper<string>;
  /** Adds a color picker. Value is persisted by `id` and restored on next run. `defaultColor` is only used when no saved value exists.
   * @example UI.AddColorPicker("bg", "Background", "#FFFFFF"); */
  AddColorPicker(id: string, label: string, defaultColor?: string): ValueWrapper<string>;
  /** Adds a hotkey capture field. The captured combo is persisted by `id` and restored on next run, including its active binding.
   * @example UI.AddHotkeyCapture("trigger", "Trigger", "Ctrl+F"); */
  AddHotkeyCapture(id: string, label: string, defaultBind?: string): HotkeyCaptureWrapper;
  /** Adds a file picker dialog button. Selected path is persisted by `id` and restored on next run.
   * @example UI.AddFilePicker("img", "Image", { filters: ["png", "jpg"] }); */
  AddFilePicker(id: string, label: string, options?: { filters?: string[] }): ValueWrapper<string>;
  /** Adds a directory picker dialog button. Selected path is persisted by `id` and restored on next run.
   * @example UI.AddDirectoryPicker("dir", "Output folder"); */
  AddDirectoryPicker(id: string, label: string): ValueWrapper<string>;
  /** Adds a multi-select list box. Selected items are persisted by `id` and restored on next run.
   * @example UI.AddListBox("tags", "Tags", ["alpha", "beta"]); */
  AddListBox(id: string, label: string, items?: string[]): ValueWrapper<string[]>;
  /** Adds a data grid with typed columns. Row data is persisted by `id` and restored on next run.
   * @example UI.AddDataGrid("rows", [{ key: "name", title: "Name", type: "text" }]); */
  AddDataGrid(id: string, columns: DataGridColumn[]): DataGridWrapper;
  /** Adds a tabbed container group. Not persisted.
   * @example UI.AddTabGroup().AddTab("Main", tab => tab.AddText("hello")); */
  AddTabGroup(): TabGroupWrapper;
  /** Adds a horizontal row layout container. Children are arranged left-to-right. Not persisted.
   * @example UI.AddRow(row => { row.AddButton("A", () => {}); row.AddButton("B", () => {}); }); */
  AddRow(builder?: (row: ContainerWrapper) => void): ContainerWrapper;
  /** Adds a vertical column layout container. Children are stacked top-to-bottom. Not persisted.
   * @example UI.AddColumn(col => { col.AddText("label"); col.AddToggle("x", "X"); }); */
  AddColumn(builder?: (col: ContainerWrapper) => void): ContainerWrapper;
}

/** A nested container that is itself a UIElement (can be hidden/shown/destroyed) and a UIContainer. */
interface ContainerWrapper extends UIElement, UIContainer {}

declare const UI: UIContainer;)decl";

}  // namespace

// The interfaces mirror how the handles are put together. UI is declared as a UIContainer alone,
// because the root object gets the builders but no Hide, Show or Destroy; rows, columns and tabs
// get both sets and are therefore ContainerWrapper. A tab group is an element with AddTab and no
// other builders, and a data grid does not extend ValueWrapper because its handle is given methods
// of its own. A handle that gains or loses a set of methods needs the same change in its
// interface, or the editor will offer calls that fail.
ApiModuleDoc ui_docs() {
  // Only two fields are filled in below; the others keep the values a new ApiModuleDoc starts
  // with. The methods are described nowhere but in the raw text, so a method added to the
  // container table stays unknown to the editor until it is written there as well, with its
  // comment, its optional arguments and the type of its handle.
  ApiModuleDoc doc;
  // Has to match the global that install_ui defines and the constant declared at the end of the
  // text. If one of the three is renamed alone, the editor describes an object that scripts cannot
  // find under that name.
  doc.name = "UI";
  // The text is a string literal and lives as long as the program, so it remains valid whether the
  // field copies it or merely points to it. It starts directly after the opening bracket and ends
  // with the last semicolon, so there is no blank line before it and no line break after it; code
  // that joins it to other declarations has to supply its own separator.
  doc.raw_declarations = kUiDeclarations;
  // Built afresh on each call and returned by value, so a caller may change its copy without
  // affecting the next one.
  return doc;
}

}  // namespace vornic::scripting::api
