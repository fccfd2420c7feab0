import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Toaster } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { TooltipProvider } from "@/components/ui/tooltip";
import { chooseOption, openMenu } from "@/test/selectMenu";
import { fileDialogFilters, ScriptUI, SLIDER_DEBOUNCE_MS, type UiElement } from "./ScriptUI";

let fake: FakeBridge;

beforeEach(() => {
  fake = useFakeBridge();
});
afterEach(() => {
  vi.useRealTimers();
});

function show(elements: UiElement[]) {
  const view = render(
    <TooltipProvider>
      <ScriptUI elements={elements} scriptId="s1" />
      <Toaster />
    </TooltipProvider>,
  );
  return {
    ...view,
    update: (next: UiElement[]) =>
      view.rerender(
        <TooltipProvider>
          <ScriptUI elements={next} scriptId="s1" />
          <Toaster />
        </TooltipProvider>,
      ),
  };
}

/** The actions sent so far, as [elementId, decoded value]. */
const actions = () =>
  fake.calls
    .filter((c) => c.command === "script_ui_action")
    .map((c) => {
      const a = c.args as { scriptId: string; elementId: string; value: string };
      expect(a.scriptId).toBe("s1");
      return [a.elementId, JSON.parse(a.value)] as [string, unknown];
    });

const flush = () => act(async () => {});

describe("actions of each kind", () => {
  it("a Button sends the text null with its id", async () => {
    show([{ type: "Button", id: "_n3", label: "Go" }]);
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    await flush();
    expect(fake.calls.find((c) => c.command === "script_ui_action")?.args).toEqual({
      scriptId: "s1",
      elementId: "_n3",
      value: "null",
    });
  });

  it.each([
    [
      "TextInput sends every keystroke's whole text",
      { type: "TextInput", id: "name", label: "Name", value: "ab" },
      () => fireEvent.change(screen.getByLabelText("Name"), { target: { value: "abc" } }),
      ["name", "abc"],
    ],
    [
      "TextArea sends the whole text",
      { type: "TextArea", id: "notes", label: "Notes", value: "" },
      () => fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "x\ny" } }),
      ["notes", "x\ny"],
    ],
    [
      "Toggle sends the new position",
      { type: "Toggle", id: "on", label: "Enable", checked: false },
      () => fireEvent.click(screen.getByText("Enable")),
      ["on", true],
    ],
    [
      "Dropdown sends the chosen option's text",
      { type: "Dropdown", id: "mode", label: "Mode", options: ["A", "B"], value: "A" },
      () => chooseOption(screen.getByLabelText("Mode"), "B"),
      ["mode", "B"],
    ],
    [
      "ColorPicker's swatch sends lower-case hex",
      { type: "ColorPicker", id: "c", label: "Colour", value: "#FF0000" },
      () =>
        fireEvent.input(screen.getByLabelText("Colour", { selector: "input[type=color]" }), {
          target: { value: "#00ff00" },
        }),
      ["c", "#00ff00"],
    ],
    [
      "ColorPicker's text is sent as typed",
      { type: "ColorPicker", id: "c", label: "Tint", value: "#FF0000" },
      () => fireEvent.change(screen.getByLabelText("Tint"), { target: { value: "red-ish" } }),
      ["c", "red-ish"],
    ],
    [
      "a DataGrid checkbox sends a cell action",
      {
        type: "DataGrid",
        id: "g",
        columns: [{ key: "active", title: "Active", type: "checkbox" }],
        value: [{ active: true }, { active: false }],
      },
      () => fireEvent.click(screen.getByLabelText("Active 2")),
      ["g", { action: "cell", rowIndex: 1, key: "active", value: true }],
    ],
    [
      "a DataGrid button sends a button action",
      {
        type: "DataGrid",
        id: "g",
        columns: [{ key: "go", title: "", type: "button", buttonText: "Run" }],
        value: [{}, {}],
      },
      () => fireEvent.click(screen.getAllByRole("button", { name: "Run" })[1]!),
      ["g", { action: "button", rowIndex: 1, key: "go" }],
    ],
    [
      "a ListBox removal sends the array without that item",
      { type: "ListBox", id: "l", label: "Targets", value: ["a", "b", "a"] },
      () => fireEvent.click(screen.getAllByRole("button", { name: "Remove a" })[1]!),
      ["l", ["a", "b"]],
    ],
  ] as [string, UiElement, () => void | Promise<void>, [string, unknown]][])(
    "%s",
    async (_n, element, act_, sent) => {
      show([element]);
      await act_();
      await flush();
      expect(actions()).toEqual([sent]);
    },
  );

  it("a Dropdown shows a repeated option once and can send and show an empty one", async () => {
    const el = (value: string): UiElement => ({
      type: "Dropdown",
      id: "m",
      label: "Mode",
      options: ["", "A", "A"],
      value,
    });
    const view = show([el("A")]);
    const trigger = screen.getByLabelText("Mode");
    const options = within(await openMenu(trigger)).getAllByRole("option");
    expect(options.map((o) => o.textContent?.trim())).toEqual(["", "A"]);
    fireEvent.keyDown(options[0]!, { key: "Enter" });
    await flush();
    expect(actions()).toEqual([["m", ""]]);
    view.update([el("")]);
    const [empty] = within(await openMenu(trigger)).getAllByRole("option");
    expect(empty).toHaveAttribute("aria-selected", "true");
  });

  it("a DataGrid keeps the cell order of its keys and its looks", () => {
    show([
      {
        type: "DataGrid",
        id: "g",
        columns: [
          { key: "name", title: "Name", type: "text" },
          { key: "go", title: "Go", type: "button" },
        ],
        value: [{ name: "Task 1" }, { name: null }],
      },
      { type: "DataGrid", id: "empty", columns: [{ key: "a", title: "A" }], value: "not rows" },
    ]);
    expect(screen.getByText("Task 1")).toBeInTheDocument();
    // no buttonText: the title captions the button
    expect(screen.getAllByRole("button", { name: "Go" })).toHaveLength(2);
    expect(screen.getByText("No data")).toBeInTheDocument();
  });
});

describe("the slider", () => {
  it("sends only the last value, 80 ms after the last movement, and shows it rounded", async () => {
    vi.useFakeTimers();
    show([{ type: "Slider", id: "speed", label: "Speed", value: 10, min: 0, max: 100 }]);
    const slider = screen.getByLabelText("Speed");
    for (const v of [20, 30, 40.6]) {
      fireEvent.change(slider, { target: { value: String(v) } });
      await act(() => vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS - 1));
    }
    expect(actions()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(actions()).toEqual([["speed", Number((slider as HTMLInputElement).value)]]);
    expect(screen.getByTestId("slider-value")).toHaveTextContent(
      String(Math.round(Number((slider as HTMLInputElement).value))),
    );
  });

  it.each([
    ["absent", {}],
    ["null", { min: null, max: null }],
  ])("bounds %s run from 0 to 100", (_n, bounds) => {
    show([{ type: "Slider", id: "s", label: "S", ...bounds }]);
    const slider = screen.getByLabelText("S");
    expect(slider).toHaveAttribute("min", "0");
    expect(slider).toHaveAttribute("max", "100");
    expect(slider).toHaveAttribute("step", "1");
  });

  it("a wait still running when the element goes is dropped", async () => {
    vi.useFakeTimers();
    const view = show([{ type: "Slider", id: "s", label: "S", value: 1 }]);
    fireEvent.change(screen.getByLabelText("S"), { target: { value: "50" } });
    view.update([]);
    await act(() => vi.advanceTimersByTimeAsync(SLIDER_DEBOUNCE_MS * 2));
    expect(actions()).toEqual([]);
  });
});

describe("the shown value", () => {
  it("an echo equal to the last tree value keeps what the user typed since", async () => {
    const el = (value: string): UiElement => ({ type: "TextInput", id: "t", label: "T", value });
    const view = show([el("a")]);
    const input = screen.getByLabelText("T");
    fireEvent.change(input, { target: { value: "ab" } });
    fireEvent.change(input, { target: { value: "abc" } });
    view.update([el("a")]);
    expect(input).toHaveValue("abc");
    // a tree value the user never typed (the script's own) does replace it
    view.update([el("xyz")]);
    expect(input).toHaveValue("xyz");
  });

  it("echoes older than the latest keystroke never replace what the user typed", () => {
    const el = (value: string): UiElement => ({ type: "TextInput", id: "t", label: "T", value });
    const view = show([el("")]);
    const input = screen.getByLabelText("T");
    // Each echo comes after the next keystroke, as on a busy machine.
    let typed = "";
    for (const letter of "slowly") {
      const before = typed;
      typed += letter;
      fireEvent.change(input, { target: { value: typed } });
      if (before) view.update([el(before)]);
      expect(input).toHaveValue(typed);
    }
    view.update([el(typed)]);
    expect(input).toHaveValue("slowly");
    // Answered: a later change of the script's own shows again.
    view.update([el("slowly!")]);
    expect(input).toHaveValue("slowly!");
  });

  it("a ListBox compares the tree's lists as JSON", () => {
    const el = (value: string[]): UiElement => ({ type: "ListBox", id: "l", label: "L", value });
    const view = show([el(["x"])]);
    fireEvent.change(screen.getByLabelText("L"), { target: { value: "y" } });
    fireEvent.click(screen.getByRole("button", { name: "Add item" }));
    view.update([el(["x"])]);
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["x", "y"]);
  });

  it("a Toggle moves only with the tree", async () => {
    const el = (checked: boolean): UiElement => ({
      type: "Toggle",
      id: "on",
      label: "On",
      checked,
    });
    const view = show([el(false)]);
    const toggle = screen.getByRole("switch");
    fireEvent.click(toggle);
    await flush();
    expect(toggle).not.toBeChecked();
    view.update([el(true)]);
    expect(toggle).toBeChecked();
  });

  it.each([
    ["TextInput", { type: "TextInput", id: "t", label: "T", value: "old" }],
    ["ColorPicker", { type: "ColorPicker", id: "t", label: "T", value: "#112233" }],
  ] as [string, UiElement][])(
    "a %s change the script refused shows the core's error and the tree's value again",
    async (_n, element) => {
      fake.handle("script_ui_action", () => {
        throw "Script not running";
      });
      show([element]);
      const input = screen.getByLabelText("T");
      fireEvent.change(input, { target: { value: "new" } });
      expect(input).toHaveValue("new");
      expect(await screen.findByText("Script not running")).toBeInTheDocument();
      expect(input).toHaveValue(element.value as string);
    },
  );
});

describe("the list box", () => {
  it("appends the trimmed text on Enter and empties the input; blanks add nothing", async () => {
    show([{ type: "ListBox", id: "l", label: "L", value: ["one"] }]);
    const input = screen.getByLabelText("L");
    fireEvent.change(input, { target: { value: "   " } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.change(input, { target: { value: "  two  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await flush();
    expect(actions()).toEqual([["l", ["one", "two"]]]);
    expect(input).toHaveValue("");
  });

  it("a value that is not an array shows an empty list", () => {
    show([{ type: "ListBox", id: "l", label: "L", value: "nope" }]);
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
  });
});

describe("the file picker", () => {
  it.each([
    [["*.png", "*.jpg"], [{ name: "*.png, *.jpg", extensions: ["png", "jpg"] }]],
    [["png", "*.tar.gz"], [{ name: "*.png, *.tar.gz", extensions: ["png", "tar.gz"] }]],
    [[], undefined],
  ])("patterns %j give the filters %j", (patterns, filters) => {
    expect(fileDialogFilters(patterns)).toEqual(filters);
  });

  it.each([
    ["a file", undefined, "Select a file...", false],
    ["a folder", true, "Select a folder...", true],
  ])(
    "asks the shell's dialog for %s and sends the chosen path",
    async (_n, isDirectory, placeholder, directory) => {
      fake.handle("plugin:dialog|open", () => "/home/u/pic.png");
      show([
        {
          type: "FilePicker",
          id: "f",
          label: "F",
          filters: ["*.png"],
          ...(isDirectory ? { isDirectory } : {}),
        },
      ]);
      const field = screen.getByLabelText("F");
      expect(field).toHaveAttribute("placeholder", placeholder);
      fireEvent.click(screen.getByRole("button", { name: placeholder }));
      await flush();
      expect(fake.calls.find((c) => c.command === "plugin:dialog|open")?.args).toEqual({
        multiple: false,
        directory,
        title: "F",
        filters: [{ name: "*.png", extensions: ["png"] }],
      });
      expect(field).toHaveValue("/home/u/pic.png");
      expect(actions()).toEqual([["f", "/home/u/pic.png"]]);
    },
  );

  it.each([
    [undefined, "Choose a File"],
    [true, "Choose a Folder"],
  ])("without a label, a dialog for folders %s is titled %s", async (isDirectory, title) => {
    fake.handle("plugin:dialog|open", () => null);
    show([{ type: "FilePicker", id: "f", ...(isDirectory ? { isDirectory } : {}) }]);
    fireEvent.click(screen.getByRole("button", { name: /Select a/ }));
    await flush();
    expect(fake.calls.find((c) => c.command === "plugin:dialog|open")?.args).toMatchObject({
      title,
    });
  });

  it("a cancelled dialog changes nothing", async () => {
    fake.handle("plugin:dialog|open", () => null);
    show([{ type: "FilePicker", id: "f", label: "F", value: "/old" }]);
    fireEvent.click(screen.getByRole("button", { name: "Select a file..." }));
    await flush();
    expect(screen.getByLabelText("F")).toHaveValue("/old");
    expect(actions()).toEqual([]);
  });
});

describe("containers", () => {
  it("a TabGroup shows only its Tab children, the first tab at first", () => {
    show([
      {
        type: "TabGroup",
        id: "_n0",
        children: [
          {
            type: "Tab",
            id: "_n1",
            label: "One",
            children: [{ type: "Text", id: "_n3", label: "first" }],
          },
          { type: "Text", id: "_n9", label: "stray" },
          {
            type: "Tab",
            id: "_n2",
            label: "Two",
            children: [{ type: "Text", id: "_n4", label: "second" }],
          },
        ],
      },
    ]);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["One", "Two"]);
    expect(screen.getByText("first")).toBeInTheDocument();
    expect(screen.queryByText("stray")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "Two" }));
    expect(screen.getByText("second")).toBeInTheDocument();
    expect(actions()).toEqual([]);
  });

  it("a TabGroup without tabs, and an unknown kind, show nothing", () => {
    const { container } = show([
      { type: "TabGroup", id: "_n0", children: [{ type: "Text", id: "_n1", label: "loose" }] },
      { type: "Sparkline", id: "_n2", label: "nope" },
    ]);
    expect(within(container).getByTestId("script-ui")).toBeEmptyDOMElement();
  });

  it("Rows and Columns show their children in order", () => {
    show([
      {
        type: "Row",
        id: "_n0",
        children: [
          { type: "Text", id: "_n1", label: "left" },
          {
            type: "Column",
            id: "_n2",
            children: [
              { type: "Text", label: "top" },
              { type: "Text", label: "bottom" },
            ],
          },
        ],
      },
    ]);
    const texts = screen.getAllByText(/left|top|bottom/).map((e) => e.textContent);
    expect(texts).toEqual(["left", "top", "bottom"]);
  });
});
