import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { chooseOption } from "@/test/selectMenu";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import type { InputEvent, Mapping, StructuredHotkeyBindingData } from "@/bridge/records";
import { emptyHotkeyBinding } from "@/features/hotkeys/hotkeyValue";
import { setRecordsService } from "@/api/records";
import { type MacroRecord, type ProfileRecord } from "@/api/client";
import { makeService } from "@/test/fakeProfilesService";
import { renderRoute } from "@/test/renderRoute";

let fake: FakeBridge;
let service: ReturnType<typeof makeService>;

const steps = (...delays: number[]): InputEvent[] =>
  delays.map((delay) => ({
    event_type: "Keyboard",
    delay,
    data: { scan_code: 30, virtual_key: 65, flags: 0, delay: 0 },
  }));
const macro = (id: string, profile_id: string | null, content?: InputEvent[]): MacroRecord =>
  ({ id, name: id, description: "", content, profile_id }) as MacroRecord;
const key = (
  display: string,
  kind: "keyboard" | "hid" = "keyboard",
): StructuredHotkeyBindingData =>
  kind === "hid"
    ? {
        ...emptyHotkeyBinding(),
        display,
        trigger: {
          kind: "hid",
          display,
          data: {
            usage_page: 65280,
            usage: 1,
            raw_data: [1],
            raw_hex: "01",
            product_name: display,
            device_id: "d",
          },
        },
      }
    : { ...emptyHotkeyBinding(), display, trigger: { kind: "keyboard", display, data: [] } };
const mapping = (macroId: string, display: string, block_input = false): Mapping => ({
  key: key(display),
  block_input,
  mode: "once",
  resource_id: macroId,
  resource_type: "Macro",
});

beforeEach(() => {
  fake = useFakeBridge();
});

function setup(profiles: ProfileRecord[], macros: MacroRecord[], path: string) {
  service = makeService(profiles, macros);
  setRecordsService(service);
  return renderRoute(path);
}

const card = async (name: string) =>
  (await screen.findByRole("heading", { name })).closest<HTMLElement>("[data-testid=macro-card]")!;

describe("macro cards", () => {
  it.each([
    ["none", undefined, "No events"],
    ["999", steps(500, 499), "2 events999ms"],
    ["1000", steps(1000), "1 event1.0s"],
    ["61500", steps(60000, 1000, 500), "3 events61.5s"],
  ])("figures of %s ms", async (_name, content, text) => {
    setup(
      [{ id: "g", name: "g", file_path: "", mappings: [] }],
      [macro("m", "g", content)],
      "/macros/g",
    );
    const header = within(await card("m")).getAllByRole("button")[0]!;
    expect(header.querySelector("p")?.textContent).toBe(text);
  });

  it("the global pane lists macros without a profile too; an application pane only its own", async () => {
    const profiles = [
      { id: "g", name: "g", file_path: "", mappings: [] },
      { id: "a", name: "a", file_path: "C:\\a.exe", mappings: [] },
    ];
    const macros = [macro("own", "g"), macro("loose", null), macro("app", "a")];
    setup(profiles, macros, "/macros/g");
    await card("own");
    expect(
      screen.getAllByTestId("macro-card").map((c) => c.querySelector("h3")?.textContent),
    ).toEqual(["own", "loose"]);
  });

  it("shows the empty state for a profile without macros", async () => {
    setup([{ id: "g", name: "g", file_path: "", mappings: [] }], [], "/macros/g");
    expect(await screen.findByText("No items yet")).toBeInTheDocument();
  });
});

describe("a profile of many macros", () => {
  const many = (n: number) =>
    Array.from({ length: n }, (_, i) => macro(`m${String(i).padStart(4, "0")}`, "g"));
  const opener = (name: string) =>
    screen.getByRole("heading", { name }).closest<HTMLElement>("button")!;

  it("draws a screenful of cards, whatever the count", async () => {
    setup([{ id: "g", name: "g", file_path: "", mappings: [] }], many(2000), "/macros/g");
    await card("m0000");
    const drawn = screen.getAllByTestId("macro-card").length;
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(40);
    const grid = screen.getByRole("list", { name: "2000 macros" });
    expect(within(grid).getAllByRole("listitem")[0]).toHaveAttribute("aria-setsize", "2000");
  });

  it("the arrow keys, End and Home move the focus between cards, drawing the one reached", async () => {
    setup([{ id: "g", name: "g", file_path: "", mappings: [] }], many(2000), "/macros/g");
    await card("m0000");
    opener("m0000").focus();
    // jsdom lays nothing out: one card to a row.
    const cases: [string, string][] = [
      ["ArrowDown", "m0001"],
      ["ArrowUp", "m0000"],
      ["ArrowUp", "m0000"],
      ["End", "m1999"],
      ["ArrowDown", "m1999"],
      ["PageUp", "m1995"],
      ["Home", "m0000"],
    ];
    for (const [key, name] of cases) {
      fireEvent.keyDown(document.activeElement!, { key });
      await waitFor(() => expect(document.activeElement).toBe(opener(name)));
    }
  });

  it("a control inside a card keeps its own keys", async () => {
    setup([{ id: "g", name: "g", file_path: "", mappings: [] }], many(30), "/macros/g");
    const first = await card("m0000");
    const add = within(first).getByRole("button", { name: "Add hotkey" });
    add.focus();
    fireEvent.keyDown(add, { key: "End" });
    expect(document.activeElement).toBe(add);
  });
});

describe("trigger saves from a card", () => {
  const profiles = (): ProfileRecord[] => [
    { id: "g", name: "g", file_path: "", mappings: [mapping("x", "F2"), mapping("m", "F1", true)] },
  ];

  it("an HID capture turns Block off and leaves the other mappings as they were", async () => {
    setup(profiles(), [macro("m", "g"), macro("x", "g")], "/macros/g");
    const m = await card("m");
    fireEvent.click(within(m).getByTestId("hotkey-box"));
    await waitFor(() => expect(fake.commands()).toContain("start_hotkey_capture"));
    act(() => fake.emit("hotkey-captured", { binding: key("Pad", "hid") }));
    await waitFor(() => expect(service.updateProfile).toHaveBeenCalledTimes(1));
    expect(service.updateProfile.mock.calls[0]![0]).toEqual({
      id: "g",
      mappings: [
        mapping("x", "F2"),
        { ...mapping("m", "F1"), key: key("Pad", "hid"), block_input: false },
      ],
    });
    await waitFor(() => expect(within(m).getByRole("checkbox")).toBeDisabled());
  });

  it("Add hotkey saves an empty binding at once, shown as None", async () => {
    setup(profiles(), [macro("m", "g")], "/macros/g");
    const m = await card("m");
    fireEvent.click(within(m).getByRole("button", { name: "Add hotkey" }));
    await waitFor(() => expect(within(m).getAllByTestId("trigger-row")).toHaveLength(2));
    expect(service.profiles[0]!.mappings.at(-1)).toEqual({
      key: emptyHotkeyBinding(),
      mode: "once",
      block_input: false,
      resource_id: "m",
      resource_type: "Macro",
    });
    expect(within(m).getByText("None")).toBeInTheDocument();
  });

  it("two quick changes on two cards are both kept", async () => {
    setup(profiles(), [macro("m", "g"), macro("x", "g")], "/macros/g");
    const [m, x] = [await card("m"), await card("x")];
    await chooseOption(within(m).getByRole("combobox"), "Hold");
    fireEvent.click(within(x).getByRole("checkbox"));
    await waitFor(() => expect(service.updateProfile).toHaveBeenCalledTimes(2));
    const saved = service.profiles[0]!.mappings;
    expect(saved.map((s) => [s.resource_id, s.mode, s.block_input])).toEqual([
      ["x", "once", true],
      ["m", "hold", true],
    ]);
  });
});

describe("running macros", () => {
  it("the dot and stop follow the core's events", async () => {
    fake.handle("get_running_macro_ids", () => ["m"]);
    setup(
      [{ id: "g", name: "g", file_path: "", mappings: [] }],
      [macro("m", "g"), macro("x", "g")],
      "/macros/g",
    );
    const [m, x] = [await card("m"), await card("x")];
    await within(m).findByTestId("running-dot");
    expect(within(x).queryByTestId("running-dot")).toBeNull();

    act(() => {
      fake.emit("macro-state-changed", { id: "x", running: true });
      fake.emit("macro-state-changed", { id: "unknown", running: false });
    });
    await within(x).findByTestId("running-dot");
    fireEvent.click(within(x).getByRole("button", { name: "Stop" }));
    expect(fake.calls.find((c) => c.command === "stop_macro")?.args).toEqual({ macroId: "x" });
    act(() => fake.emit("macro-state-changed", { id: "x", running: false }));
    await waitFor(() => expect(within(x).queryByTestId("running-dot")).toBeNull());
    expect(within(m).getByTestId("running-dot")).toBeInTheDocument();
  });
});

describe("deleting a macro", () => {
  it("asks, deletes, pushes both to the core and brings the empty state after the last", async () => {
    setup(
      [{ id: "g", name: "g", file_path: "", mappings: [mapping("m", "F1")] }],
      [macro("m", "g")],
      "/macros/g",
    );
    fireEvent.contextMenu(await card("m"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent(
      'Are you sure you want to delete "m"? This action cannot be undone.',
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("No items yet")).toBeInTheDocument();
    expect(service.deleteMacro).toHaveBeenCalledExactlyOnceWith("m");
    await waitFor(() => expect(fake.commands()).toContain("update_macros"));
    expect(fake.commands()).toContain("update_profiles");
    expect(await screen.findByText('Deleted "m"')).toBeInTheDocument();
  });

  it("the menu acts on the card it was opened on, and between the cards none opens", async () => {
    setup(
      [{ id: "g", name: "g", file_path: "", mappings: [] }],
      [macro("a", "g"), macro("b", "g")],
      "/macros/g",
    );
    const b = await card("b");
    fireEvent.contextMenu(screen.getByRole("list", { name: "2 macros" }));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.contextMenu(b);
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    expect(await screen.findByRole("dialog")).toHaveTextContent('delete "b"?');
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.contextMenu(within(await card("a")).getByText("No hotkey"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    expect(await screen.findByRole("dialog")).toHaveTextContent('delete "a"?');
    expect(service.deleteMacro).not.toHaveBeenCalled();
  });

  it("a failed delete names the delete", async () => {
    setup([{ id: "g", name: "g", file_path: "", mappings: [] }], [macro("m", "g")], "/macros/g");
    service.deleteMacro.mockRejectedValueOnce(new Error("Request failed (500)"));
    fireEvent.contextMenu(await card("m"));
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
    fireEvent.click(
      within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }),
    );
    expect(await screen.findByText("Failed to delete macro")).toBeInTheDocument();
    expect(fake.commands()).not.toContain("update_macros");
  });
});

describe("records the pane cannot fully read", () => {
  it("a text binding, an unreadable binding and an unreadable macro leave the pane working", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const text = { ...mapping("m", ""), key: "Ctrl+Shift+A" } as Mapping;
    const broken = { ...mapping("x", ""), key: { display: 7 } } as unknown as Mapping;
    setup(
      [{ id: "g", name: "Default", file_path: null, mappings: [text, broken] }],
      [
        macro("m", "g"),
        macro("x", "g"),
        { ...macro("odd", "g"), name: { nested: true } } as unknown as MacroRecord,
      ],
      "/macros/g",
    );
    // The global profile is "Global" in its pane as in the sidebar, whatever its stored name.
    expect(await screen.findByRole("heading", { name: "Global", level: 1 })).toBeInTheDocument();
    const m = await card("m");
    expect([...m.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual([
      "Ctrl",
      "Shift",
      "A",
    ]);
    expect(within(m).getByRole("checkbox")).toBeEnabled();
    expect(within(await card("x")).getByText("Unreadable")).toBeInTheDocument();
    const notice = screen.getByTestId("unreadable-record");
    expect(notice).toHaveTextContent("This record cannot be shown");
    expect(notice).toHaveTextContent("odd");
    expect(screen.queryByText("Something went wrong")).toBeNull();

    // A change on the card keeps the text binding as it was stored.
    await chooseOption(within(m).getByRole("combobox"), "Hold");
    await waitFor(() => expect(service.updateProfile).toHaveBeenCalledTimes(1));
    expect(service.updateProfile.mock.calls[0]![0].mappings).toEqual([
      { ...text, mode: "hold" },
      broken,
    ]);
  });
});
