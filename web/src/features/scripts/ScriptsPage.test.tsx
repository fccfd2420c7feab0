import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  scriptsService,
  setScriptsService,
  type ScriptRecord,
  type ScriptsService,
} from "@/api/scripts";
import { recordsService } from "@/api/records";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { renderRoute } from "@/test/renderRoute";
import { chooseOption } from "@/test/selectMenu";
import { toast } from "sonner";
import { getTemplateBody } from "./templates";

// The code editor needs a real browser: a text box with the same handle stands in.
vi.mock("./editor/ScriptEditor", async () => {
  const { useImperativeHandle, useRef, useState } = await import("react");
  function FakeEditor({
    script,
    onSave,
    ref,
  }: {
    script: { body: string | null };
    onSave: (text: string) => unknown;
    ref?: React.Ref<unknown>;
  }) {
    const [text, setText] = useState(script.body ?? "");
    const latest = useRef(text);
    latest.current = text;
    useImperativeHandle(ref, () => ({
      getValue: () => latest.current,
      save: async () => {
        try {
          await onSave(latest.current);
          return true;
        } catch {
          return false;
        }
      },
    }));
    return (
      <textarea aria-label="Script body" value={text} onChange={(e) => setText(e.target.value)} />
    );
  }
  return { default: FakeEditor, ScriptEditor: FakeEditor };
});

const realService = scriptsService;
let fake: FakeBridge;

const script = (id: string, fields: Partial<ScriptRecord> = {}): ScriptRecord => ({
  id,
  name: id,
  body: `// ${id}`,
  enabled: false,
  state: null,
  ...fields,
});

/** The cloud service's scripts in memory; every call a spy. */
function makeService(scripts: ScriptRecord[]) {
  let serial = 0;
  const s: { scripts: ScriptRecord[] } & {
    [K in keyof ScriptsService]: ReturnType<typeof vi.fn<ScriptsService[K]>>;
  } = {
    scripts,
    getScripts: vi.fn(async () => structuredClone(s.scripts)),
    createScript: vi.fn(async (fields: { name: string; body: string }) => {
      const made = script(`new-${++serial}`, { ...fields });
      s.scripts.push(made);
      return structuredClone(made);
    }),
    updateScript: vi.fn(async (fields: Partial<ScriptRecord> & { id: string }) => {
      const i = s.scripts.findIndex((x) => x.id === fields.id);
      if (i < 0) throw new Error("Request failed (404)");
      s.scripts[i] = { ...s.scripts[i]!, ...structuredClone(fields) };
      return structuredClone(s.scripts[i]!);
    }),
    deleteScript: vi.fn(async (id: string) => {
      s.scripts = s.scripts.filter((x) => x.id !== id);
    }),
  };
  return s;
}

let service: ReturnType<typeof makeService>;

beforeEach(() => {
  // The frame's status bar names the active profile: its list answers here, not from the network.
  vi.spyOn(recordsService, "getProfiles").mockResolvedValue([]);
  fake = useFakeBridge();
  // toasts are kept by the toast module, not by a page: none may carry over
  toast.dismiss();
});
afterAll(() => setScriptsService(realService));

function open(scripts: ScriptRecord[], path = "/scripts") {
  service = makeService(scripts);
  setScriptsService(service);
  return renderRoute(path);
}

const rowNames = () =>
  screen.queryAllByTestId("script-row").map((r) => r.querySelector("button")!.textContent);
const row = (name: string) =>
  screen.getAllByTestId("script-row").find((r) => r.textContent?.includes(name))!;
const selectRow = async (name: string) => {
  const found = await waitFor(() => {
    const r = row(name);
    if (!r) throw new Error(`no row ${name}`);
    return r;
  });
  fireEvent.click(within(found).getByRole("button", { name }));
};
const callsOf = (command: string) =>
  fake.calls.filter((c) => c.command === command).map((c) => c.args);

describe("the list", () => {
  it("shows the scripts in the service's order, a null name as Unnamed", async () => {
    open([script("b", { name: "Beta" }), script("a", { name: null })]);
    await waitFor(() => expect(rowNames()).toEqual(["Beta", "Unnamed"]));
    expect(screen.getByText("Select a script or create a new one")).toBeInTheDocument();
  });

  it.each([
    ["a part of the name in another case", "ALP", ["Alpha"]],
    ["only blanks", "   ", ["Alpha", "Beta", "Unnamed"]],
    ["blanks around a word", "  beta ", ["Beta"]],
    ["nothing that matches", "zzz", []],
  ])("a search of %s", async (_n, text, names) => {
    open([
      script("a", { name: "Alpha" }),
      script("b", { name: "Beta" }),
      script("c", { name: null }),
    ]);
    await waitFor(() => expect(rowNames()).toHaveLength(3));
    fireEvent.change(screen.getByPlaceholderText("Search scripts..."), { target: { value: text } });
    expect(rowNames()).toEqual(names);
  });
});

describe("route keys", () => {
  it("add=1 opens the new-script dialog and leaves the address bare", async () => {
    const { router } = open([], "/scripts?add=1");
    expect(await screen.findByRole("dialog", { name: "New Script" })).toBeInTheDocument();
    await waitFor(() => expect(router.state.location.search).toBe(""));
  });

  it("select picks the script once the list holds it", async () => {
    const { router } = open([script("a", { name: "Alpha" })], "/scripts?select=a");
    expect(await screen.findByRole("heading", { name: "Alpha" })).toBeInTheDocument();
    await waitFor(() => expect(router.state.location.search).toBe(""));
  });

  it("select of an id not in the list selects nothing and stays", async () => {
    const { router } = open([script("a")], "/scripts?select=zz");
    await waitFor(() => expect(rowNames()).toEqual(["a"]));
    expect(screen.getByText("Select a script or create a new one")).toBeInTheDocument();
    expect(router.state.location.search).toBe("?select=zz");
  });
});

describe("start and stop", () => {
  it.each([
    ["a null body and state", script("a"), { scriptId: "a", scriptBody: "// a" }, { body: null }],
    [
      "a stored state",
      script("a", { state: { k: 1 } }),
      { scriptId: "a", scriptBody: "// a", scriptState: { k: 1 } },
      {},
    ],
  ])("start with %s sends run_script, then the PATCH", async (_n, record, args, extra) => {
    const rec = { ...record, ...extra };
    open([rec]);
    fireEvent.click(await screen.findByRole("button", { name: "Start script" }));
    await waitFor(() =>
      expect(service.updateScript).toHaveBeenCalledWith({ id: "a", enabled: true }),
    );
    const expected = "body" in extra ? { ...args, scriptBody: "" } : args;
    expect(callsOf("run_script")).toEqual([expected]);
  });

  it("stop of a running script sends stop_script, then enabled false", async () => {
    fake.handle("get_running_script_ids", () => ["a"]);
    open([script("a", { enabled: true })]);
    fireEvent.click(await screen.findByRole("button", { name: "Stop script" }));
    await waitFor(() =>
      expect(service.updateScript).toHaveBeenCalledWith({ id: "a", enabled: false }),
    );
    expect(callsOf("stop_script")).toEqual([{ scriptId: "a" }]);
  });

  it("shows a spinner and disables the button while in flight", async () => {
    let finish!: () => void;
    fake.handle("run_script", () => new Promise<null>((r) => (finish = () => r(null))));
    open([script("a")]);
    const button = await screen.findByRole("button", { name: "Start script" });
    fireEvent.click(button);
    expect(await screen.findByTestId("toggle-spinner")).toBeInTheDocument();
    expect(button).toBeDisabled();
    await act(async () => finish());
    await waitFor(() => expect(button).toBeEnabled());
  });

  it("a refused start shows the core's error, sends no PATCH and leaves the script stopped", async () => {
    fake.handle("run_script", () => {
      throw "SyntaxError: Unexpected token";
    });
    open([script("a")]);
    fireEvent.click(await screen.findByRole("button", { name: "Start script" }));
    expect(await screen.findByText("SyntaxError: Unexpected token")).toBeInTheDocument();
    expect(service.updateScript).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Start script" })).toBeEnabled();
  });

  it("follows the core's running set", async () => {
    open([script("a")]);
    await selectRow("a");
    expect(await screen.findByTestId("script-status")).not.toHaveAttribute("data-running");
    act(() => fake.emit("running-scripts-changed", ["a"]));
    expect(screen.getByTestId("script-status")).toHaveAttribute("data-running", "true");
    expect(screen.getAllByRole("button", { name: "Stop script" })).toHaveLength(2);
  });
});

describe("saving", () => {
  it.each([
    [
      "enabled: stops, saves and runs it with the new body",
      true,
      ["stop_script", "PATCH", "run_script"],
    ],
    ["not enabled: only saves", false, ["PATCH"]],
  ])("%s", async (_n, enabled, order) => {
    const seen: string[] = [];
    fake.handle("stop_script", () => (seen.push("stop_script"), null));
    fake.handle("run_script", () => (seen.push("run_script"), null));
    open([script("a", { enabled, state: { k: 2 } })]);
    service.updateScript.mockImplementation(async (f) => {
      seen.push("PATCH");
      return f as ScriptRecord;
    });
    await selectRow("a");
    fireEvent.click(await screen.findByRole("tab", { name: "Editor" }));
    fireEvent.change(screen.getByLabelText("Script body"), {
      target: { value: "Console.Log(1);" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Save script" }));
    expect(await screen.findByText("Script saved")).toBeInTheDocument();
    expect(seen).toEqual(order);
    expect(service.updateScript).toHaveBeenCalledWith({ id: "a", body: "Console.Log(1);" });
    if (enabled) {
      expect(callsOf("run_script")).toEqual([
        { scriptId: "a", scriptBody: "Console.Log(1);", scriptState: { k: 2 } },
      ]);
    }
  });

  it("a refused stop before the save says why and stores nothing", async () => {
    fake.handle("stop_script", () => {
      throw "engine busy";
    });
    open([script("a", { enabled: true })]);
    await selectRow("a");
    fireEvent.click(await screen.findByRole("tab", { name: "Editor" }));
    fireEvent.click(screen.getByRole("button", { name: "Save script" }));
    expect(await screen.findByText("engine busy")).toBeInTheDocument();
    expect(service.updateScript).not.toHaveBeenCalled();
  });

  it("a failed save says why", async () => {
    open([script("a")]);
    service.updateScript.mockRejectedValue(new Error("Body too large"));
    await selectRow("a");
    fireEvent.click(await screen.findByRole("tab", { name: "Editor" }));
    fireEvent.click(screen.getByRole("button", { name: "Save script" }));
    expect(await screen.findByText("Body too large")).toBeInTheDocument();
  });
});

describe("create, duplicate, delete", () => {
  it("creates from a template with the name as typed, selects it and says so", async () => {
    open([]);
    fireEvent.click(await screen.findByRole("button", { name: "Add Script" }));
    const create = screen.getByRole("button", { name: "Create" });
    fireEvent.change(screen.getByLabelText("Script name"), { target: { value: "   " } });
    expect(create).toBeDisabled();
    fireEvent.change(screen.getByLabelText("Script name"), { target: { value: " Keys " } });
    await chooseOption(screen.getByLabelText("Template"), "Hotkey listener");
    fireEvent.click(create);
    expect(await screen.findByText("Script created")).toBeInTheDocument();
    expect(service.createScript).toHaveBeenCalledWith({
      name: " Keys ",
      body: getTemplateBody("hotkey"),
    });
    expect(await screen.findByRole("heading", { name: "Keys" })).toBeInTheDocument();
    expect(screen.queryByRole("dialog", { name: "New Script" })).toBeNull();
  });

  it("a refused create says why and keeps the dialog open with what was typed", async () => {
    open([]);
    service.createScript.mockRejectedValue(new Error("Too many scripts"));
    fireEvent.click(await screen.findByRole("button", { name: "Add Script" }));
    fireEvent.change(screen.getByLabelText("Script name"), { target: { value: "X" } });
    await chooseOption(screen.getByLabelText("Template"), "Interactive UI panel");
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByText("Too many scripts")).toBeInTheDocument();
    expect(screen.getByRole("dialog", { name: "New Script" })).toBeInTheDocument();
    expect(screen.getByLabelText("Script name")).toHaveValue("X");
    expect(screen.getByLabelText("Template")).toHaveTextContent("Interactive UI panel");
    // Made on the second try: then the dialog closes and starts blank the next time.
    service.createScript.mockRestore();
    service.createScript.mockImplementation(async (fields) => ({ ...script("made"), ...fields }));
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByText("Script created")).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New Script" })).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "New script" }));
    expect(await screen.findByLabelText("Script name")).toHaveValue("");
  });

  it.each([
    ["a duplicate", "Duplicate", "Failed to duplicate script"],
    ["a delete", "Delete", "Failed to delete script"],
  ])("%s refused by the service says why", async (_n, item, fallback) => {
    open([script("a", { name: "Alpha" })]);
    service.createScript.mockRejectedValue(new Error("Service says no"));
    service.deleteScript.mockRejectedValue({});
    fireEvent.contextMenu(
      within(await waitFor(() => row("Alpha"))).getByRole("button", { name: "Alpha" }),
    );
    fireEvent.click(await screen.findByRole("menuitem", { name: item }));
    if (item === "Delete") {
      fireEvent.click(
        within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }),
      );
      expect(await screen.findByText(fallback)).toBeInTheDocument();
      // The confirmation stays for another try.
      expect(screen.getByRole("dialog", { name: "Delete Script" })).toBeInTheDocument();
    } else {
      expect(await screen.findByText("Service says no")).toBeInTheDocument();
    }
    expect(rowNames()).toEqual(["Alpha"]);
  });

  it("duplicates without enabled or state and says both", async () => {
    open([script("a", { name: null, body: null, enabled: true, state: { k: 1 } })]);
    fireEvent.contextMenu(
      within(await waitFor(() => row("Unnamed"))).getByRole("button", { name: "Unnamed" }),
    );
    fireEvent.click(await screen.findByRole("menuitem", { name: "Duplicate" }));
    expect(await screen.findByText("Script duplicated")).toBeInTheDocument();
    expect(screen.getByText("Script created")).toBeInTheDocument();
    expect(service.createScript).toHaveBeenCalledWith({ name: "Unnamed (copy)", body: "" });
    expect(await screen.findByRole("heading", { name: "Unnamed (copy)" })).toBeInTheDocument();
  });

  it("deleting the selected script stops it, deletes it and shows the empty state", async () => {
    open([script("a"), script("b")]);
    await waitFor(() => expect(rowNames()).toHaveLength(2));
    await selectRow("a");
    fireEvent.click(await screen.findByRole("button", { name: "Delete script" }));
    expect(screen.getByText("Delete Script")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Script deleted")).toBeInTheDocument();
    expect(callsOf("stop_script")).toEqual([{ scriptId: "a" }]);
    expect(service.deleteScript).toHaveBeenCalledWith("a");
    await waitFor(() => expect(rowNames()).toEqual(["b"]));
    expect(screen.getByText("Select a script or create a new one")).toBeInTheDocument();
  });
});

describe("the settings panel", () => {
  const tree = (label: string) => [{ type: "Text", id: "_n0", label }];

  it("asks the core, follows the selected script's updates only, and keeps the last panel after a stop", async () => {
    fake.handle("get_script_ui", ({ scriptId }) => (scriptId === "a" ? tree("from core") : []));
    open([script("a"), script("b")]);
    await waitFor(() => expect(rowNames()).toHaveLength(2));
    await selectRow("a");
    expect(await screen.findByText("from core")).toBeInTheDocument();
    act(() => fake.emit("script-ui-update", ["b", tree("other script")]));
    act(() => fake.emit("script-ui-update", ["a", tree("updated")]));
    expect(screen.getByText("updated")).toBeInTheDocument();
    expect(screen.queryByText("other script")).toBeNull();
    act(() => fake.emit("running-scripts-changed", []));
    expect(screen.getByText("updated")).toBeInTheDocument();
    await selectRow("b");
    expect(await screen.findByText("No script controls")).toBeInTheDocument();
  });

  it("keeps an update over an answer asked for before it", async () => {
    let answerNow = (_tree: unknown[]) => {};
    open([script("a")]);
    await selectRow("a");
    expect(await screen.findByText("No script controls")).toBeInTheDocument();
    // The start asks the core; the script finishes its panel before that answer comes back.
    fake.handle("get_script_ui", () => new Promise((resolve) => (answerNow = resolve)));
    act(() => fake.emit("running-scripts-changed", ["a"]));
    await waitFor(() => expect(callsOf("get_script_ui")).toHaveLength(2));
    act(() => fake.emit("script-ui-update", ["a", tree("finished panel")]));
    expect(screen.getByText("finished panel")).toBeInTheDocument();
    await act(async () => answerNow(tree("half-built panel")));
    expect(screen.getByText("finished panel")).toBeInTheDocument();
    expect(screen.queryByText("half-built panel")).toBeNull();
  });

  it("asks again when the selected script starts, keeping the panel for an empty answer", async () => {
    let answer: unknown[] = [];
    fake.handle("get_script_ui", () => answer);
    open([script("a")]);
    await selectRow("a");
    expect(await screen.findByText("No script controls")).toBeInTheDocument();
    answer = tree("built at start");
    act(() => fake.emit("running-scripts-changed", ["a"]));
    expect(await screen.findByText("built at start")).toBeInTheDocument();
  });
});
