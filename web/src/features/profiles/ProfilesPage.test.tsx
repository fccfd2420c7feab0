import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { renderRoute } from "@/test/renderRoute";
import { setRecordsService } from "@/api/records";
import { type MacroRecord, type ProfileRecord } from "@/api/client";
import { useIconCacheStore } from "./iconCache";
import { makeService } from "@/test/fakeProfilesService";

let fake: FakeBridge;
let service: ReturnType<typeof makeService>;

const profile = (id: string, file_path?: string | null, name = id): ProfileRecord => ({
  id,
  name,
  file_path,
  mappings: [],
});
const macro = (id: string, profile_id?: string | null): MacroRecord => ({
  id,
  name: id,
  description: "",
  content: [],
  profile_id,
});

beforeEach(() => {
  fake = useFakeBridge();
  useIconCacheStore.setState({ cache: {}, requested: {} });
});

afterEach(() => {
  act(() => toast.dismiss());
});

function setup(
  profiles: ProfileRecord[],
  macros: MacroRecord[] = [],
  path = "/macros",
  prepare?: (s: typeof service) => void,
  signIn?: "user" | "restore",
) {
  service = makeService(profiles, macros);
  prepare?.(service);
  setRecordsService(service);
  return renderRoute(path, { signIn });
}

const entries = () =>
  within(screen.getByTestId("profile-list"))
    .queryAllByRole("button")
    .map((b) => b.textContent);

describe("profiles page", () => {
  it.each([
    ["the global profile", [profile("app", "C:\\a.exe"), profile("g", "")], "/macros/g"],
    [
      "the first profile when there is no global one",
      [profile("b", "C:\\b.exe"), profile("a", "C:\\a.exe")],
      "/macros/b",
    ],
    [
      "the first of two profiles without a path",
      [profile("g1", null), profile("g2", "")],
      "/macros/g1",
    ],
  ])("/macros redirects to %s", async (_name, profiles, target) => {
    const { router } = setup(profiles);
    // The first render waits for the sign-in restore of the guard.
    await waitFor(() => expect(router.state.location.pathname).toBe(target), { timeout: 5000 });
    expect(router.state.historyAction).toBe("REPLACE");
  });

  it("an empty profile list keeps the loader and shows no entries", async () => {
    const { router } = setup([]);
    await waitFor(() => expect(service.getProfiles).toHaveBeenCalled());
    await act(async () => {});
    expect(router.state.location.pathname).toBe("/macros");
    expect(screen.getByRole("status")).toBeInTheDocument();
    expect(entries()).toEqual([]);
  });

  it("a new account opens the Default profile that the sign-in's sync creates", async () => {
    const { router } = setup([], [], "/macros", undefined, "restore");
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/new-0"));
    expect(service.createProfile).toHaveBeenCalledExactlyOnceWith({ name: "Default" });
    expect(fake.calls.find((c) => c.command === "set_default_profile")?.args).toEqual({
      profileId: "new-0",
    });
  });

  it("lists Global first, then programs by name, with their macro counts", async () => {
    setup(
      [
        profile("z", "C:\\Tools\\zed.exe"),
        profile("g", ""),
        profile("g2", null),
        profile("a", "D:/apps/Alpha.EXE"),
        profile("a2", "d:/APPS/alpha.exe"),
      ],
      [
        macro("1", "g"),
        macro("2"),
        macro("3", null),
        macro("4", "a"),
        macro("5", "z"),
        macro("6", "z"),
      ],
    );
    await waitFor(() => expect(entries()).toHaveLength(4));
    await waitFor(() =>
      expect(entries()).toEqual(["Global3 macros", "Alpha1 macro", "alpha0 macros", "zed2 macros"]),
    );
    // One icon request per program path, whatever its letter case.
    await waitFor(() =>
      expect(fake.calls.filter((c) => c.command === "get_app_icon").map((c) => c.args)).toEqual([
        { path: "D:/apps/Alpha.EXE" },
        { path: "C:\\Tools\\zed.exe" },
      ]),
    );
  });

  it("marks the open profile and navigates on a click", async () => {
    const { router } = setup([profile("g", ""), profile("a", "C:\\a.exe")], [], "/macros/g");
    const entry = async (label: string) =>
      (await within(await screen.findByTestId("profile-list")).findByText(label)).closest(
        "button",
      )!;
    expect(await entry("Global")).toHaveAttribute("aria-current", "true");
    fireEvent.click(await entry("a"));
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/a"));
    expect(await entry("a")).toHaveAttribute("aria-current", "true");
    expect(await entry("Global")).not.toHaveAttribute("aria-current");
  });

  it("a failed read offers Try again, which reads again", async () => {
    const { router } = setup([profile("g", "")], [], "/macros", (s) =>
      // The read and its one retry.
      s.getProfiles
        .mockRejectedValueOnce(new Error("Request failed (500)"))
        .mockRejectedValueOnce(new Error("Request failed (500)")),
    );
    await screen.findByText("Failed to load profiles.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/g"));
    expect(within(screen.getByTestId("profile-list")).getByText("Global")).toBeInTheDocument();
  });
});

describe("add profile dialog", () => {
  const processes = [
    { name: "Game.EXE", path: "C:\\Games\\Game.EXE" },
    { name: "notepad.exe", path: "C:\\Windows\\notepad.exe" },
  ];

  async function openDialog() {
    fake.handle("get_running_processes", () => processes);
    const view = setup([profile("g", "")], [], "/macros/g");
    fireEvent.click(await screen.findByRole("button", { name: "Add Profile" }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText("notepad.exe");
    return { ...view, dialog };
  }

  const options = (dialog: HTMLElement) =>
    within(dialog)
      .queryAllByRole("option")
      .map((o) => o.textContent);

  it.each([
    ["only spaces", "   ", ["Game.EXE", "notepad.exe"], false],
    ["a part of a name", "NOTE", ["notepad.exe"], false],
    ["a part of a path", "games\\", ["Game.EXE"], false],
    ["nothing that matches", "zzz", [], true],
  ])("a search of %s", async (_name, search, shown, noMatch) => {
    const { dialog } = await openDialog();
    fireEvent.change(within(dialog).getByPlaceholderText("Search programs..."), {
      target: { value: search },
    });
    expect(options(dialog)).toEqual(shown);
    expect(within(dialog).queryByText("No macros match your search.") !== null).toBe(noMatch);
  });

  it("lists the programs with a window first by their desktop name; the rest by search", async () => {
    fake.handle("get_running_processes", () => [
      {
        name: "chromium",
        path: "/usr/lib/chromium/chromium",
        windowed: true,
        title: "Web Browser",
      },
      { name: "xterm", path: "/usr/bin/xterm", windowed: true, title: null },
      { name: "bash", path: "/usr/bin/bash", windowed: false, title: null },
    ]);
    setup([profile("g", "")], [], "/macros/g");
    fireEvent.click(await screen.findByRole("button", { name: "Add Profile" }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText("Web Browser");
    expect(options(dialog)).toEqual(["Web Browserchromium", "xterm"]);
    const search = within(dialog).getByPlaceholderText("Search programs...");
    for (const [text, shown] of [
      ["ba", ["bash"]],
      ["web", ["Web Browserchromium"]],
    ] as const) {
      fireEvent.change(search, { target: { value: text } });
      expect(options(dialog)).toEqual(shown);
    }
    // The profile is named after the program, as before.
    fireEvent.change(search, { target: { value: "" } });
    fireEvent.click(within(dialog).getByText("Web Browser"));
    expect(within(dialog).getByPlaceholderText("Profile name")).toHaveValue("chromium");
  });

  it("choosing a program replaces the typed name; a blank name keeps Create disabled", async () => {
    const { dialog } = await openDialog();
    const create = within(dialog).getByRole("button", { name: "Create" });
    const name = within(dialog).getByPlaceholderText("Profile name");
    expect(create).toBeDisabled();
    fireEvent.change(name, { target: { value: "Typed" } });
    expect(create).toBeDisabled();
    fireEvent.click(within(dialog).getByText("Game.EXE"));
    expect(name).toHaveValue("Game");
    expect(within(dialog).getByRole("option", { selected: true })).toHaveTextContent("Game.EXE");
    expect(create).toBeEnabled();
    fireEvent.change(name, { target: { value: "   " } });
    expect(create).toBeDisabled();
  });

  it("Create writes the profile, hands the profiles to the core and opens the new one", async () => {
    const { dialog, router } = await openDialog();
    fireEvent.click(within(dialog).getByText("Game.EXE"));
    fireEvent.change(within(dialog).getByPlaceholderText("Profile name"), {
      target: { value: "  My Game  " },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/new-1"));
    expect(service.createProfile).toHaveBeenCalledExactlyOnceWith({
      name: "My Game",
      file_path: "C:\\Games\\Game.EXE",
    });
    const update = fake.calls.find((c) => c.command === "update_profiles");
    expect(Object.keys((update?.args as { profiles: object }).profiles)).toEqual(["g", "new-1"]);
    expect(fake.calls.find((c) => c.command === "set_default_profile")?.args).toEqual({
      profileId: "g",
    });
    expect(await screen.findByText("Profile created")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("a failed creation says so and keeps the dialog open", async () => {
    const { dialog } = await openDialog();
    service.createProfile.mockRejectedValueOnce(new Error("Request failed (422)"));
    fireEvent.click(within(dialog).getByText("notepad.exe"));
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    expect(await screen.findByText("Failed to create profile")).toBeInTheDocument();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(fake.commands()).not.toContain("update_profiles");
  });

  it("unreadable programs go to the console and leave the list as it was", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { dialog } = await openDialog();
    fake.handle("get_running_processes", () => {
      throw "denied";
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(error).toHaveBeenCalledWith("Failed to fetch processes:", "denied"));
    expect(options(dialog)).toEqual(["Game.EXE", "notepad.exe"]);
  });
});

describe("delete profile", () => {
  it("asks, deletes, hands the profiles to the core and returns to the global profile", async () => {
    const { router } = setup(
      [profile("g", ""), profile("a", "C:\\a.exe", "Alpha")],
      [],
      "/macros/a",
    );
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog).toHaveTextContent(
      'Delete profile "Alpha"? Macros in this profile will not be deleted, but their bindings will be removed.',
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/g"));
    expect(service.deleteProfile).toHaveBeenCalledExactlyOnceWith("a");
    const update = fake.calls.find((c) => c.command === "update_profiles");
    expect(Object.keys((update?.args as { profiles: object }).profiles)).toEqual(["g"]);
    expect(await screen.findByText('Profile "Alpha" deleted')).toBeInTheDocument();
  });

  it("the deleted profile's macros show under Global at once, as the dialog promised", async () => {
    const { router } = setup(
      [profile("g", ""), profile("a", "C:\\a.exe", "Alpha")],
      [macro("kept", "g"), macro("moved", "a")],
      "/macros/a",
      // As the service does: a deleted profile's macros move to no profile.
      (s) =>
        s.deleteProfile.mockImplementation(async (id: string) => {
          s.profiles = s.profiles.filter((p) => p.id !== id);
          s.macros = s.macros.map((m) => (m.profile_id === id ? { ...m, profile_id: null } : m));
        }),
    );
    await screen.findByRole("heading", { name: "moved" });
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    fireEvent.click(
      within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }),
    );
    await waitFor(() => expect(router.state.location.pathname).toBe("/macros/g"));
    expect(await screen.findByRole("heading", { name: "moved" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "kept" })).toBeInTheDocument();
    expect(entries()).toEqual(["Global2 macros"]);
    // The macros changed on the service too: the core gets them again.
    await waitFor(() => expect(fake.commands()).toContain("update_macros"));
  });

  it("the global profile has no Delete button", async () => {
    setup([profile("g", ""), profile("a", "C:\\a.exe")], [], "/macros/g");
    await screen.findAllByText("Global");
    expect(screen.queryByRole("button", { name: "Delete" })).not.toBeInTheDocument();
  });
});

describe("a sidebar of many profiles", () => {
  it("draws the entries in view and moves between them by keys", async () => {
    const apps = Array.from({ length: 500 }, (_, i) =>
      profile(`p${i}`, `C:\\apps\\app${String(i).padStart(3, "0")}.exe`),
    );
    setup([profile("g", ""), ...apps], [], "/macros/g");
    const list = await screen.findByRole("list", { name: "Profiles" });
    await within(list).findByText("Global");
    expect(within(list).getAllByRole("listitem").length).toBeLessThan(60);

    const entry = (label: string) => within(list).getByText(label).closest("button")!;
    entry("Global").focus();
    const cases: [string, string][] = [
      ["ArrowDown", "app000"],
      ["End", "app499"],
      ["Home", "Global"],
    ];
    for (const [key, label] of cases) {
      fireEvent.keyDown(document.activeElement!, { key });
      await waitFor(() => expect(document.activeElement).toBe(entry(label)));
    }
  });
});
