// Every push the pages make to the core runs through the application's sync actions, so the
// sync status follows it and a push the core refuses shows as an error.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import type { Mapping } from "@/bridge/records";
import { emptyHotkeyBinding } from "@/features/hotkeys/hotkeyValue";
import { setRecordsService } from "@/api/records";
import { type MacroRecord, type ProfileRecord } from "@/api/client";
import { useAppStore, type SyncStatus } from "@/stores/app";
import { makeService } from "@/test/fakeProfilesService";
import { renderRoute } from "@/test/renderRoute";

let fake: FakeBridge;

const mapping: Mapping = {
  key: { ...emptyHotkeyBinding(), display: "F1" },
  block_input: false,
  mode: "once",
  resource_id: "m",
  resource_type: "Macro",
};
const profiles = (): ProfileRecord[] => [
  { id: "g", name: "Default", file_path: null, mappings: [mapping] },
  { id: "a", name: "Alpha", file_path: "C:\\alpha.exe", mappings: [] },
];
const macros = (): MacroRecord[] => [
  { id: "m", name: "Jump", description: "", content: [], profile_id: "g" },
];

beforeEach(() => {
  fake = useFakeBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const confirm = async (name: string) =>
  fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name }));

describe("pushes of the pages", () => {
  it.each([
    [
      "saving a macro",
      "/macros/g/edit/m",
      "update_macros",
      async () => {
        fireEvent.change(await screen.findByDisplayValue("Jump"), { target: { value: "Hop" } });
        fireEvent.click(screen.getByTestId("save-macro"));
      },
    ],
    [
      "deleting a macro",
      "/macros/g",
      "update_macros",
      async () => {
        fireEvent.contextMenu(await screen.findByRole("heading", { name: "Jump" }));
        fireEvent.click(await screen.findByRole("menuitem", { name: "Delete" }));
        await confirm("Delete");
      },
    ],
    [
      "creating a profile",
      "/macros/g",
      "update_profiles",
      async () => {
        fake.handle("get_running_processes", () => [{ name: "b.exe", path: "C:\\b.exe" }]);
        fireEvent.click(await screen.findByRole("button", { name: "Add Profile" }));
        const dialog = await screen.findByRole("dialog");
        fireEvent.click(await within(dialog).findByText("b.exe"));
        fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
      },
    ],
    [
      "deleting a profile",
      "/macros/a",
      "update_profiles",
      async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
        await confirm("Delete");
      },
    ],
  ])("%s: the core's refusal shows as the sync error", async (_name, path, command, act) => {
    const service = makeService(profiles(), macros());
    setRecordsService(service);
    fake.handle(command as "update_macros", () => {
      throw "refused by the core";
    });
    renderRoute(path);
    const seen: SyncStatus[] = [];
    const stop = useAppStore.subscribe((s) => seen.push(s.syncStatus));
    try {
      await act();
      await waitFor(() => expect(seen).toContain("error"));
      expect(seen.indexOf("syncing")).toBeGreaterThanOrEqual(0);
      expect(seen.indexOf("syncing")).toBeLessThan(seen.indexOf("error"));
      expect(fake.commands()).toContain(command);
    } finally {
      stop();
    }
  });
});
