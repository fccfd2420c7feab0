import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import type { InputEvent, Mapping } from "@/bridge/records";
import { emptyHotkeyBinding } from "@/features/hotkeys/hotkeyValue";
import { setRecordsService } from "@/api/records";
import { type MacroRecord, type ProfileRecord } from "@/api/client";
import { makeService } from "@/test/fakeProfilesService";
import { renderRoute } from "@/test/renderRoute";

let fake: FakeBridge;
let service: ReturnType<typeof makeService>;

const key = (vk: number, delay = 40, flags = 0): InputEvent => ({
  event_type: "Keyboard",
  delay,
  data: { scan_code: vk - 35, virtual_key: vk, flags, delay: 0 },
});
const click = (button_flags: number): InputEvent => ({
  event_type: "Mouse",
  delay: 5,
  data: { button_flags, button_data: 0, mouse_flags: 0, x: 10, y: 10 },
});
const mapping: Mapping = {
  key: { ...emptyHotkeyBinding(), display: "F1" },
  block_input: false,
  mode: "once",
  resource_id: "m",
  resource_type: "Macro",
};

beforeEach(() => {
  fake = useFakeBridge();
  fake.handle("get_key_name", ({ virtualKey }) => String.fromCharCode(virtualKey));
});

function setup(content: InputEvent[] | undefined, profiles?: ProfileRecord[]) {
  service = makeService(
    profiles ?? [{ id: "g", name: "g", file_path: null, mappings: [mapping] }],
    [{ id: "m", name: "Jump", description: "", content, profile_id: "g" } as MacroRecord],
  );
  setRecordsService(service);
  return renderRoute("/macros/g/edit/m");
}

const chips = () => screen.queryAllByTestId("step-chip").map((c) => c.textContent);
const saveButton = () => screen.getByTestId("save-macro");
const loaded = () => screen.findByDisplayValue("Jump");

describe("opening", () => {
  it("a macro without content shows the empty strip and nothing changed", async () => {
    setup(undefined);
    await loaded();
    expect(screen.getByText("No events recorded yet.")).toBeInTheDocument();
    expect(await screen.findAllByTestId("trigger-row")).toHaveLength(1);
    expect(saveButton()).toBeDisabled();
  });

  it.each([
    ["a missing macro", null, "Macro not found"],
    ["a stopped service", new TypeError("Load failed"), /^Cannot reach the service at http/],
    [
      "a refusal",
      new Error("Request failed (500)"),
      "Could not load this page: Request failed (500)",
    ],
  ])("%s says what happened", async (_name, failure, text) => {
    service = makeService([{ id: "g", name: "g", mappings: [] }], []);
    if (failure) service.getMacro.mockRejectedValue(failure);
    setRecordsService(service);
    renderRoute("/macros/g/edit/gone");
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("undoing an edit leaves the page unchanged", async () => {
    setup([key(65)]);
    const name = await loaded();
    fireEvent.change(name, { target: { value: "Jumps" } });
    expect(saveButton()).toBeEnabled();
    fireEvent.change(name, { target: { value: "Jump" } });
    expect(saveButton()).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Add trigger" }));
    expect(saveButton()).toBeEnabled();
    fireEvent.click(within(screen.getAllByTestId("trigger-row")[1]!).getByLabelText("Delete"));
    expect(saveButton()).toBeDisabled();
  });
});

describe("recording", () => {
  it("appends what the core records, without the click on Stop Recording", async () => {
    setup([key(65)]);
    await loaded();
    const record = screen.getByTestId("record-button");
    fireEvent.click(record);
    await screen.findByRole("button", { name: "Stop Recording" });
    expect(fake.commands()).toContain("start_recording");
    act(() => {
      fake.emit("recorded-event", key(66, 0));
      fake.emit("recorded-event", click(1)); // a click elsewhere is a step
    });
    fireEvent.pointerEnter(record);
    act(() => {
      fake.emit("recorded-event", click(1));
      fake.emit("recorded-event", click(2));
    });
    expect(screen.getByText(/2 new events/)).toBeInTheDocument();
    // Keys typed meanwhile are the core's to record: Space does not press the focused button.
    record.focus();
    expect(fireEvent.keyDown(record, { key: " " })).toBe(false);
    fireEvent.click(record);
    await screen.findByRole("button", { name: "Record" });
    expect(fake.commands()).toContain("stop_recording");
    expect(fake.listenerCount("recorded-event")).toBe(0);
    expect(chips()).toEqual(["A↓", "B↓", "Left Click↓"]);
  });

  it("a second press before the core answers the start subscribes nothing more", async () => {
    setup([key(65)]);
    let started!: () => void;
    fake.handle("start_recording", () => new Promise<null>((r) => (started = () => r(null))));
    await loaded();
    fireEvent.click(screen.getByTestId("record-button"));
    fireEvent.click(screen.getByTestId("record-button"));
    await waitFor(() => expect(fake.commands()).toContain("start_recording"));
    await act(async () => started());
    await screen.findByRole("button", { name: "Stop Recording" });
    expect(fake.commands().filter((c) => c === "start_recording")).toHaveLength(1);
    expect(fake.listenerCount("recorded-event")).toBe(1);
    act(() => fake.emit("recorded-event", key(66, 0)));
    await waitFor(() => expect(chips()).toEqual(["A↓", "B↓"]));
  });

  it("with steps there, says it appends; Clear all first empties them", async () => {
    setup([key(65), key(66), key(67), key(68), key(69)]);
    await loaded();
    fireEvent.click(screen.getByTestId("record-button"));
    expect(
      await screen.findByText(/Recording will append to the 5 existing events\./),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Clear all first" }));
    expect(screen.queryByText(/Recording will append/)).toBeNull();
    expect(chips()).toEqual([]);
  });

  it("a failed start returns the page to not recording", async () => {
    setup([]);
    fake.handle("start_recording", () => {
      throw "hook failed";
    });
    await loaded();
    fireEvent.click(screen.getByTestId("record-button"));
    await waitFor(() => expect(fake.commands()).toContain("start_recording"));
    expect(screen.getByRole("button", { name: "Record" })).toBeInTheDocument();
    expect(fake.listenerCount("recorded-event")).toBe(0);
  });
});

describe("the step strip", () => {
  async function changeKey(index: number) {
    fireEvent.contextMenu(screen.getAllByTestId("step-chip")[index]!);
    fireEvent.click(await screen.findByRole("menuitem", { name: "Change key" }));
    await screen.findByText("Press a key… (Esc to cancel)");
  }
  const press = (virtual_key: number, flags = 0) =>
    act(() =>
      fake.emit("key-event", { virtual_key, scan_code: 1, flags, delay: 0, device_id: "k2" }),
    );

  it("remaps with the next key press: releases ignored, Escape cancels", async () => {
    setup([key(65), key(66, 10, 0x80)]);
    await loaded();
    await waitFor(() => expect(chips()).toEqual(["A↓", "B↑"]));
    await changeKey(1);
    press(90, 0x80);
    press(27);
    expect(await screen.findByText("Key remap cancelled")).toBeInTheDocument();
    expect(fake.listenerCount("key-event")).toBe(0);
    expect(saveButton()).toBeDisabled();

    await changeKey(1);
    press(90, 0x80);
    press(90);
    expect(await screen.findByText("Key updated")).toBeInTheDocument();
    await waitFor(() => expect(chips()).toEqual(["A↓", "Z↑"]));
    expect(fake.listenerCount("key-event")).toBe(0);
  });

  it.each([
    ["a step before it is deleted", 2, 0, 1, ["B↓", "Z↓"]],
    ["the step itself is deleted: the remap ends", 1, 1, 0, ["A↓", "C↓"]],
  ])("Change key follows its step when %s", async (_name, target, deleted, listeners, after) => {
    setup([key(65), key(66), key(67)]);
    await loaded();
    await waitFor(() => expect(chips()).toEqual(["A↓", "B↓", "C↓"]));
    await changeKey(target);
    fireEvent.contextMenu(screen.getAllByTestId("step-chip")[deleted]!);
    fireEvent.click(await screen.findByRole("menuitem", { name: "Delete step" }));
    await waitFor(() => expect(chips()).toHaveLength(2));
    await waitFor(() => expect(fake.listenerCount("key-event")).toBe(listeners));
    press(90);
    await waitFor(() => expect(chips()).toEqual(after));
    expect(fake.listenerCount("key-event")).toBe(0);
  });

  it.each([
    ["-5", "0ms"],
    ["12.5", "13ms"],
    ["", "0ms"],
  ])("a delay typed as %j is stored as %s", async (typed, shown) => {
    setup([key(65, 40)]);
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "40ms" }));
    const field = screen.getByLabelText("Delay (ms)");
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByRole("button", { name: shown })).toBeInTheDocument();
  });

  it("Shift-click selects the range from the last ticked step", async () => {
    setup([65, 66, 67, 68, 69, 70].map((vk) => key(vk)));
    await loaded();
    const boxes = () => screen.getAllByRole("checkbox", { name: "Sel." });
    fireEvent.click(boxes()[2]!);
    fireEvent.click(boxes()[5]!, { shiftKey: true });
    expect(boxes().map((b) => b.getAttribute("aria-checked") === "true")).toEqual([
      false,
      false,
      true,
      true,
      true,
      true,
    ]);
    fireEvent.click(screen.getByRole("button", { name: "-10ms" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete (4)" }));
    expect(chips()).toEqual(["A↓", "B↓"]);
    expect(screen.queryByRole("button", { name: /Delete \(/ })).toBeNull();
  });

  it("the context menu offers no key change for an HID step, nor a wait after the last", async () => {
    setup([key(65), { event_type: "Hid", delay: 0 }]);
    await loaded();
    expect(screen.getByText("HID step (view only)")).toBeInTheDocument();
    fireEvent.contextMenu(screen.getAllByTestId("step-chip")[1]!);
    const menu = await screen.findByRole("menu");
    expect(within(menu).queryByRole("menuitem", { name: "Change key" })).toBeNull();
    expect(
      within(menu).getByRole("menuitem", { name: "+100 ms before next step" }),
    ).toHaveAttribute("data-disabled");
  });
});

describe("saving", () => {
  it("writes the macro and the profile, then pushes the macros", async () => {
    setup([key(65, 40)]);
    fireEvent.change(await loaded(), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Add trigger" }));
    fireEvent.click(saveButton());
    expect(await screen.findByText("Macro saved")).toBeInTheDocument();
    expect(service.updateMacro).toHaveBeenCalledExactlyOnceWith({
      id: "m",
      name: "",
      description: "",
      content: [key(65, 40)],
    });
    expect(service.updateProfile).toHaveBeenCalledExactlyOnceWith({
      id: "g",
      mappings: [mapping, { ...mapping, key: emptyHotkeyBinding() }],
    });
    await waitFor(() => expect(fake.commands()).toContain("update_macros"));
    await waitFor(() => expect(saveButton()).toBeDisabled());
  });

  it("a second save pushes the list the page holds, not a new read of every macro", async () => {
    setup([key(65)]);
    const pushes = () => fake.calls.filter((c) => c.command === "update_macros");
    fireEvent.change(await loaded(), { target: { value: "Hop" } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(pushes()).toHaveLength(1));
    await waitFor(() => expect(saveButton()).toBeDisabled());
    fireEvent.change(screen.getByDisplayValue("Hop"), { target: { value: "Hop twice" } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(pushes()).toHaveLength(2));
    expect(service.getMacros).toHaveBeenCalledTimes(1);
    expect(pushes()[1]!.args).toEqual({
      macros: { m: expect.objectContaining({ id: "m", name: "Hop twice" }) },
    });
  });

  it("edits made while the save runs survive the re-read that follows it", async () => {
    setup([key(65)]);
    let answer!: () => void;
    const update = service.updateMacro.getMockImplementation()!;
    service.updateMacro.mockImplementationOnce(
      (record) => new Promise((r) => (answer = () => r(update(record)))),
    );
    fireEvent.change(await loaded(), { target: { value: "Hop" } });
    await waitFor(() => expect(screen.getAllByTestId("trigger-row")).toHaveLength(1));
    fireEvent.click(saveButton());
    await waitFor(() => expect(service.updateMacro).toHaveBeenCalled());
    // Typed and added after Save was pressed.
    fireEvent.change(screen.getByDisplayValue("Hop"), { target: { value: "Hop twice" } });
    fireEvent.click(screen.getByRole("button", { name: "Add trigger" }));
    const reads = service.getMacro.mock.calls.length;
    await act(async () => answer());
    expect(await screen.findByText("Macro saved")).toBeInTheDocument();
    await waitFor(() => expect(service.getMacro.mock.calls.length).toBeGreaterThan(reads));
    await waitFor(() => expect(service.getProfiles.mock.calls.length).toBeGreaterThan(1));
    await act(async () => {});
    expect(screen.getByDisplayValue("Hop twice")).toBeInTheDocument();
    expect(screen.getAllByTestId("trigger-row")).toHaveLength(2);
    expect(saveButton()).toBeEnabled();
  });

  it("a delivery that differs from what was saved updates only the fields not edited", async () => {
    const { queryClient } = setup([key(65)]);
    fireEvent.change(await loaded(), { target: { value: "Hop" } });
    act(() =>
      queryClient.setQueryData(["macros", "m"], {
        ...service.macros[0]!,
        name: "Renamed elsewhere",
        description: "Described elsewhere",
      }),
    );
    expect(await screen.findByDisplayValue("Described elsewhere")).toBeInTheDocument();
    expect(screen.getByDisplayValue("Hop")).toBeInTheDocument();
  });

  it.each([
    [
      "the service's message",
      () => service.updateMacro.mockRejectedValueOnce(new Error("Name taken")),
      "Name taken",
    ],
    ["a missing profile", () => (service.profiles = []), "Profile not found"],
    [
      "a failure without a message",
      () => service.updateMacro.mockRejectedValueOnce("nope"),
      "Failed to save macro",
    ],
  ])("a failed save shows %s and keeps the edits", async (_name, fail, text) => {
    const { queryClient } = setup([key(65)]);
    const name = await loaded();
    if (text === "Profile not found") {
      await waitFor(() => expect(screen.getAllByTestId("trigger-row")).toHaveLength(1));
      queryClient.setQueryData(["profiles"], []);
    }
    fail();
    fireEvent.change(name, { target: { value: "Hop" } });
    fireEvent.click(saveButton());
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(saveButton()).toBeEnabled();
    expect(screen.getByDisplayValue("Hop")).toBeInTheDocument();
    expect(fake.commands()).not.toContain("update_macros");
  });
});

describe("leaving", () => {
  it("during a recording asks first, and leaving stops the recording", async () => {
    const { router } = setup([key(65)]);
    await loaded();
    fireEvent.click(screen.getByTestId("record-button"));
    await screen.findByRole("button", { name: "Stop Recording" });

    act(() => void router.navigate("/macros/g"));
    const dialog = await screen.findByRole("dialog", { name: "Unsaved Changes" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Stay" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(router.state.location.pathname).toBe("/macros/g/edit/m");

    act(() => void router.navigate("/macros/g"));
    fireEvent.click(
      within(await screen.findByRole("dialog", { name: "Unsaved Changes" })).getByRole("button", {
        name: "Leave",
      }),
    );
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/g"));
    await waitFor(() => expect(fake.commands()).toContain("stop_recording"));
    expect(fake.listenerCount("recorded-event")).toBe(0);
  });

  it("with unsaved changes the window asks before unloading; without, it does not", async () => {
    setup([key(65)]);
    const name = await loaded();
    const unload = () => {
      const e = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(false);
    fireEvent.change(name, { target: { value: "Hop" } });
    expect(unload()).toBe(true);
  });
});
