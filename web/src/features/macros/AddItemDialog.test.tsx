import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { chooseOption, openMenu } from "@/test/selectMenu";
import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import type { InputEvent, Mapping, MappingMode } from "@/bridge/records";
import { emptyHotkeyBinding } from "@/features/hotkeys/hotkeyValue";
import { setRecordsService } from "@/api/records";
import { type MacroRecord, type ProfileRecord } from "@/api/client";
import { makeService } from "@/test/fakeProfilesService";
import { renderRoute } from "@/test/renderRoute";

let fake: FakeBridge;
let service: ReturnType<typeof makeService>;

const step: InputEvent = {
  event_type: "Keyboard",
  delay: 40,
  data: { scan_code: 30, virtual_key: 65, flags: 0, delay: 0 },
};
const macro = (id: string, profile_id: string | null, extra: Partial<MacroRecord> = {}) =>
  ({
    id,
    name: id,
    description: `about ${id}`,
    content: [step],
    profile_id,
    ...extra,
  }) as MacroRecord;
const mapping = (macroId: string, display: string, mode: MappingMode = "once"): Mapping => ({
  key: { ...emptyHotkeyBinding(), display },
  block_input: mode === "hold",
  mode,
  resource_id: macroId,
  resource_type: "Macro",
});

beforeEach(() => {
  fake = useFakeBridge();
});

function setup(profiles: ProfileRecord[], macros: MacroRecord[], path = "/macros/g") {
  service = makeService(profiles, macros);
  setRecordsService(service);
  return renderRoute(path);
}

const global = (mappings: Mapping[] = []): ProfileRecord => ({
  id: "g",
  name: "Default",
  file_path: null,
  mappings,
});

async function openAdd() {
  fireEvent.click((await screen.findAllByRole("button", { name: "Add" }))[0]!);
  return screen.findByRole("dialog", { name: "Add" });
}

describe("creating a macro", () => {
  it("creates with the trimmed name and opens its editor, pushing nothing", async () => {
    const { router } = setup([global()], []);
    fireEvent.click(within(await openAdd()).getByRole("button", { name: "Create Macro" }));
    const dialog = await screen.findByRole("dialog", { name: "Add Macro" });
    const field = within(dialog).getByPlaceholderText("Macro name");
    expect(field).toHaveFocus();
    const create = within(dialog).getByRole("button", { name: "Create" });
    fireEvent.change(field, { target: { value: "   " } });
    expect(create).toBeDisabled();
    fireEvent.change(field, { target: { value: "  Jump  " } });
    fireEvent.submit(field);
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/g/edit/m-1"));
    expect(service.createMacro).toHaveBeenCalledExactlyOnceWith({ name: "Jump", profile_id: "g" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.commands()).not.toContain("update_macros");
  });

  it("a failed creation names it and keeps the dialog", async () => {
    setup([global()], []);
    service.createMacro.mockRejectedValueOnce(new Error("Request failed (500)"));
    fireEvent.click(within(await openAdd()).getByRole("button", { name: "Create Macro" }));
    const dialog = await screen.findByRole("dialog", { name: "Add Macro" });
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "Jump" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    expect(await screen.findByText("Failed to create macro")).toBeInTheDocument();
    expect(within(dialog).getByRole("textbox")).toHaveValue("Jump");
  });

  it("closing returns the dialog to its first view with an empty name", async () => {
    setup([global()], []);
    fireEvent.click(within(await openAdd()).getByRole("button", { name: "Create Macro" }));
    const dialog = await screen.findByRole("dialog", { name: "Add Macro" });
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "Jump" } });
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const again = await openAdd();
    fireEvent.click(within(again).getByRole("button", { name: "Create Macro" }));
    expect(
      within(await screen.findByRole("dialog", { name: "Add Macro" })).getByRole("textbox"),
    ).toHaveValue("");
  });
});

describe("importing macros", () => {
  const app = (id: string, mappings: Mapping[]): ProfileRecord => ({
    id,
    name: id,
    file_path: `C:\\${id}.exe`,
    mappings,
  });

  async function openImport() {
    fireEvent.click(
      within(await openAdd()).getByRole("button", { name: "Import from another profile" }),
    );
    return screen.findByRole("dialog", { name: "Import Macros" });
  }

  it("offers the other profiles and only the macros they bind", async () => {
    setup(
      [
        global(),
        app("src", [mapping("b", "F2"), mapping("a", "F1"), mapping("b", "F3")]),
        app("owner", []),
      ],
      [macro("a", "src"), macro("b", null), macro("owned", "owner")],
    );
    const dialog = await openImport();
    const select = within(dialog).getByRole("combobox");
    expect(select).toHaveTextContent("Source profile");
    expect(
      within(await openMenu(select))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["src", "owner"]);
    fireEvent.keyDown(screen.getByRole("option", { name: "src" }), { key: "Enter" });
    expect(
      within(dialog)
        .getAllByRole("checkbox")
        .map((c) => c.textContent),
    ).toEqual(["a", "b"]);
    await chooseOption(select, "owner");
    expect(within(dialog).getByText("No macros in this profile.")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Import Selected" })).toBeDisabled();
  });

  it("copies in ticked order with the last binding each had, skipping an empty one", async () => {
    const source = app("src", [
      mapping("b", "F2"),
      mapping("b", "F3", "hold"),
      mapping("a", ""),
      mapping("c", "F4"),
    ]);
    setup(
      [global([mapping("keep", "F9")]), source],
      [macro("a", "src"), macro("b", "src", { description: undefined }), macro("c", "src")],
    );
    const dialog = await openImport();
    await chooseOption(within(dialog).getByRole("combobox"), "src");
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "b" }));
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "a" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Import Selected" }));

    expect(await screen.findByText("Imported 2 macros")).toBeInTheDocument();
    expect(service.createMacro.mock.calls.map((c) => c[0])).toEqual([
      { name: "b", content: [step], profile_id: "g" },
      { name: "a", description: "about a", content: [step], profile_id: "g" },
    ]);
    expect(service.updateProfile).toHaveBeenCalledExactlyOnceWith({
      id: "g",
      mappings: [mapping("keep", "F9"), { ...mapping("b", "F3", "hold"), resource_id: "m-1" }],
    });
    await waitFor(() => expect(fake.commands()).toContain("update_profiles"));
    expect(fake.commands()).toContain("update_macros");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a failed import names it, keeps the copies made and tells the core of them", async () => {
    setup(
      [global(), app("src", [mapping("a", "F1"), mapping("b", "F2")])],
      [macro("a", "src"), macro("b", "src")],
    );
    const dialog = await openImport();
    await chooseOption(within(dialog).getByRole("combobox"), "src");
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "a" }));
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "b" }));
    service.createMacro
      .mockImplementationOnce(async (f) => ({ ...f, id: "copy-a" }) as MacroRecord)
      .mockRejectedValueOnce(new Error("Request failed (500)"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Import Selected" }));
    expect(await screen.findByText("Failed to import macros")).toBeInTheDocument();
    expect(service.updateProfile).not.toHaveBeenCalled();
    await waitFor(() => expect(fake.commands()).toContain("update_macros"));
    expect(within(dialog).getByRole("button", { name: "Import Selected" })).toBeEnabled();
  });
});

describe("importing from the global profile", () => {
  it("names it by its name and keeps a binding stored as key-combination text", async () => {
    const textMapping = { ...mapping("a", ""), key: "Ctrl+Q" } as Mapping;
    setup(
      [global([textMapping]), { id: "tgt", name: "Game", file_path: "C:\\game.exe", mappings: [] }],
      [macro("a", "g")],
      "/macros/tgt",
    );
    const dialog = await (async () => {
      fireEvent.click(
        within(await openAdd()).getByRole("button", { name: "Import from another profile" }),
      );
      return screen.findByRole("dialog", { name: "Import Macros" });
    })();
    const select = within(dialog).getByRole("combobox");
    expect(
      within(await openMenu(select)).getByRole("option", { name: "Global" }),
    ).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole("option", { name: "Global" }), { key: "Enter" });
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "a" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Import Selected" }));
    expect(await screen.findByText("Imported 1 macro")).toBeInTheDocument();
    expect(service.updateProfile).toHaveBeenCalledExactlyOnceWith({
      id: "tgt",
      mappings: [{ ...textMapping, resource_id: "m-1" }],
    });
  });
});
