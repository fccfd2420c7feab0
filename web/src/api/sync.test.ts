import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeBackend, useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import type { ApiClient, MacroRecord, ProfileRecord, ScriptRecord } from "./client";
import { STALE_MACRO_SET } from "@/bridge";
import { MAX_CHANGES_CHARS } from "./recordPushes";
import {
  forgetInput,
  forgetPushedMacros,
  INPUT_PAUSE_MS,
  LONG_PUSH_CHARS,
  LONGEST_INPUT_WAIT_MS,
  recordSetJson,
  refusedPushText,
  startEnabledScripts,
  SYNCED_RESET_MS,
  syncMacrosToCore,
  syncProfilesToCore,
  type StatusSink,
} from "./sync";
import type { SyncStatus } from "@/stores/app";

let bridge: FakeBridge;
let status: SyncStatus;
const sink: StatusSink = { get: () => status, set: (s) => (status = s) };

beforeEach(() => {
  forgetPushedMacros();
  forgetInput();
  bridge = useFakeBridge();
  status = "idle";
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

function fakeApi(data: {
  macros?: MacroRecord[];
  profiles?: ProfileRecord[];
  scripts?: ScriptRecord[];
}) {
  let n = 0;
  return {
    getMacros: vi.fn(async () => data.macros ?? []),
    getProfiles: vi.fn(async () => [...(data.profiles ?? [])]),
    getScripts: vi.fn(async () => data.scripts ?? []),
    createProfile: vi.fn(
      async (f: Partial<ProfileRecord>) =>
        ({ id: `new-${++n}`, mappings: [], file_path: null, ...f }) as ProfileRecord,
    ),
  } as unknown as ApiClient & { createProfile: ReturnType<typeof vi.fn> };
}

const profile = (id: string, file_path: string | null | undefined): ProfileRecord =>
  ({
    id,
    name: id,
    mappings: [],
    ...(file_path === undefined ? {} : { file_path }),
  }) as ProfileRecord;

describe("profiles to the core", () => {
  it("with no profile, creates exactly one Default and names it default", async () => {
    const api = fakeApi({ profiles: [] });
    await expect(syncProfilesToCore(api, sink)).resolves.toBe(true);
    expect(api.createProfile).toHaveBeenCalledTimes(1);
    expect(api.createProfile).toHaveBeenCalledWith({ name: "Default" });
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([
      ["update_profiles", { profiles: { "new-1": expect.objectContaining({ name: "Default" }) } }],
      ["set_default_profile", { profileId: "new-1" }],
    ]);
    expect(status).toBe("synced");
  });

  it.each([
    [
      "the later of two global profiles",
      [profile("a", null), profile("app", "C:\\x.exe"), profile("b", "")],
      "b",
    ],
    ["a missing path counts as global", [profile("app", "/bin/x"), profile("g", undefined)], "g"],
  ])("the default is %s, none created", async (_name, profiles, expected) => {
    const api = fakeApi({ profiles });
    await expect(syncProfilesToCore(api, sink)).resolves.toBe(false);
    expect(api.createProfile).not.toHaveBeenCalled();
    expect(bridge.calls.at(-1)).toEqual({
      command: "set_default_profile",
      args: { profileId: expected },
    });
  });

  it("only application profiles: one Default is added after them", async () => {
    const api = fakeApi({ profiles: [profile("app", "/bin/x")] });
    await syncProfilesToCore(api, sink);
    const sent = bridge.calls[0]!.args as { profiles: Record<string, unknown> };
    expect(Object.keys(sent.profiles)).toEqual(["app", "new-1"]);
  });
});

describe("macros to the core", () => {
  it("an empty list sends an empty map", async () => {
    await syncMacrosToCore(fakeApi({ macros: [] }), sink);
    expect(bridge.calls).toEqual([{ command: "update_macros", args: { macros: {} } }]);
  });

  it("keys the records by id, a later one replacing an earlier", async () => {
    const m = (id: string, name: string) =>
      ({ id, name, description: "", content: [], profile_id: null }) as MacroRecord;
    await syncMacrosToCore(fakeApi({ macros: [m("a", "1"), m("b", "2"), m("a", "3")] }), sink);
    expect(bridge.calls[0]!.args).toEqual({ macros: { a: m("a", "3"), b: m("b", "2") } });
  });
});

describe("the text of a push", () => {
  const m = (id: string, name: string) =>
    ({ id, name, description: "", content: [], profile_id: null }) as MacroRecord;
  const keyed = (list: MacroRecord[]) => {
    const map: Record<string, MacroRecord> = {};
    for (const r of list) map[r.id] = r;
    return { macros: map };
  };

  it.each([
    ["no records", []],
    [
      "a repeated id keeps its first place and its last record",
      [m("a", "1"), m("b", "2"), m("a", "3")],
    ],
    ["ids and names that need escapes", [m('q"\\', "\u{1F600}\u00e9\n"), m("z", "")]],
  ])("%s: the texts join to the text of the keyed set", (_name, list) => {
    expect(recordSetJson("macros", list).join("")).toBe(JSON.stringify(keyed(list)));
  });

  it("goes to the shell as texts, a record replaced since the last push with its new content", async () => {
    const sent: string[] = [];
    const shell = {
      invoke: vi.fn(async () => null),
      invokeJson: vi.fn(async (_c: string, texts: string | readonly string[]) => {
        sent.push(typeof texts === "string" ? texts : texts.join(""));
        return null;
      }),
      listen: () => () => {},
      unlisten: () => {},
    };
    setBridgeBackend(shell);
    const a = m("a", "1");
    const list = [a, m("b", "2")];
    await syncMacrosToCore(fakeApi({ macros: list }), sink);
    list[1] = m("b", "changed");
    await syncMacrosToCore(fakeApi({ macros: list }), sink);
    expect(shell.invoke).not.toHaveBeenCalled();
    expect(sent.map((t) => JSON.parse(t) as unknown)).toEqual([
      keyed([a, m("b", "2")]),
      keyed(list),
    ]);
    expect(status).toBe("synced");
  });
});

describe("a push the core refuses", () => {
  const A = "6f1c2b7e-3d4a-4b5c-8d9e-0a1b2c3d4e5f";
  const B = "0c9d8e7f-6a5b-4c3d-9e2f-1a0b9c8d7e6f";
  const reason = "invalid args `macros` for command `update_macros`: missing field `data`";
  it.each([
    [
      "the record the core names, by its name",
      `${A}: ${reason}`,
      [
        { id: B, name: "Other" },
        { id: A, name: "Copy" },
      ],
      `The core refused the macro "Copy" (${A}): ${A}: ${reason}`,
    ],
    [
      "the id when the record has no name",
      `${A.toUpperCase()}: ${reason}`,
      [{ id: A, name: null }, { id: B }],
      `The core refused the macro ${A}: ${A.toUpperCase()}: ${reason}`,
    ],
    [
      "the only record of a set of one",
      reason,
      [{ id: A, name: "Copy" }],
      `The core refused the macro "Copy" (${A}): ${reason}`,
    ],
    [
      "the kind when the reason names no record",
      reason,
      [{ id: A }, { id: B }],
      `The core refused the macros: ${reason}`,
    ],
  ])("names %s", (_name, reply, records, text) => {
    expect(refusedPushText("macro", reply, records)).toBe(text);
  });

  it("the sync fails with that text", async () => {
    bridge.handle("update_macros", () => Promise.reject(reason));
    const errors = vi.mocked(console.error);
    await syncMacrosToCore(
      fakeApi({ macros: [{ id: A, name: "Copy", content: [] } as unknown as MacroRecord] }),
      sink,
    );
    expect(status).toBe("error");
    expect(String(errors.mock.calls.at(-1)![1])).toContain(
      `The core refused the macro "Copy" (${A}): ${reason}`,
    );
  });
});

describe("status", () => {
  it("a failure shows error, then idle after 2500 ms", async () => {
    vi.useFakeTimers();
    bridge.handle("update_macros", () => {
      throw "argument error";
    });
    await syncMacrosToCore(fakeApi({}), sink);
    expect(status).toBe("error");
    vi.advanceTimersByTime(SYNCED_RESET_MS - 1);
    expect(status).toBe("error");
    vi.advanceTimersByTime(1);
    expect(status).toBe("idle");
  });

  it("a new action within the 2500 ms keeps its own outcome", async () => {
    vi.useFakeTimers();
    const failing = fakeApi({});
    (failing.getMacros as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("offline"));
    await syncMacrosToCore(failing, sink);
    vi.advanceTimersByTime(1000);
    await syncMacrosToCore(fakeApi({}), sink);
    vi.advanceTimersByTime(SYNCED_RESET_MS);
    expect(status).toBe("synced");
  });

  it("a failed profile creation fails the action and sends nothing", async () => {
    const api = fakeApi({ profiles: [] });
    api.createProfile.mockRejectedValueOnce(new Error("422"));
    await syncProfilesToCore(api, sink);
    expect(status).toBe("error");
    expect(bridge.calls).toEqual([]);
  });
});

describe("enabled scripts", () => {
  const script = (id: string, fields: Partial<ScriptRecord>) =>
    ({ id, name: id, body: "x", enabled: true, state: null, ...fields }) as ScriptRecord;

  it("starts enabled scripts with a body, in order, without a null state", async () => {
    const api = fakeApi({
      scripts: [
        script("a", { state: { k: 1 } }),
        script("off", { enabled: false }),
        script("empty", { body: "" }),
        script("nobody", { body: null }),
        script("b", {}),
      ],
    });
    await startEnabledScripts(api);
    expect(bridge.calls).toEqual([
      { command: "run_script", args: { scriptId: "a", scriptBody: "x", scriptState: { k: 1 } } },
      { command: "run_script", args: { scriptId: "b", scriptBody: "x" } },
    ]);
  });

  it("a failure stops the later starts and reaches only the console", async () => {
    bridge.handle("run_script", ({ scriptId }) => {
      if (scriptId === "a") throw "Script has no body";
      return null;
    });
    await expect(
      startEnabledScripts(fakeApi({ scripts: [script("a", {}), script("b", {})] })),
    ).resolves.toBeUndefined();
    expect(bridge.commands()).toEqual(["run_script"]);
    expect(console.error).toHaveBeenCalledWith(
      "Failed to start enabled scripts on startup",
      "Script has no body",
    );
  });
});

describe("a save sends what changed", () => {
  const m = (id: string, name: string) =>
    ({ id, name, description: "", content: [], profile_id: null }) as MacroRecord;

  // The core as the shell reaches it: numbered sets, and changes applied to the one they follow.
  function core() {
    const state = {
      set: 0,
      macros: {} as Record<string, unknown>,
      // The next answer instead of the set's number: a refusal, or an older core's null.
      next: undefined as { refuse: string } | { answer: null } | undefined,
    };
    const sent: { command: string; args: Record<string, unknown> }[] = [];
    const shell = {
      invoke: vi.fn(async () => null),
      invokeJson: vi.fn(async (command: string, texts: string | readonly string[]) => {
        const args = JSON.parse(typeof texts === "string" ? texts : texts.join("")) as {
          base?: number;
          removed?: string[];
          macros: Record<string, unknown>;
        };
        sent.push({ command, args });
        const next = state.next;
        state.next = undefined;
        if (next && "refuse" in next) throw next.refuse;
        if (command === "update_macros") state.macros = args.macros;
        else if (args.base !== state.set)
          throw `${STALE_MACRO_SET}: the change follows push ${args.base}`;
        else {
          for (const id of args.removed!) delete state.macros[id];
          Object.assign(state.macros, args.macros);
        }
        ++state.set;
        return next ? next.answer : state.set;
      }),
      listen: () => () => {},
      unlisten: () => {},
    };
    setBridgeBackend(shell);
    return { state, sent, shell };
  }
  const keyed = (list: MacroRecord[]) => Object.fromEntries(list.map((r) => [r.id, r]));
  const a = m("a", "1");
  const b = m("b", "2");
  const c = m("c", "3");

  it.each([
    ["one record replaced", [a, m("b", "edited"), c], { b: m("b", "edited") }, []],
    ["one added", [a, b, c, m("d", "4")], { d: m("d", "4") }, []],
    ["one removed", [a, c], {}, ["b"]],
    [
      "replaced, added and removed at once",
      [m("c", "x"), m("e", "5")],
      { c: m("c", "x"), e: m("e", "5") },
      ["a", "b"],
    ],
    ["nothing", [a, b, c], {}, []],
  ] as const)(
    "%s: only that goes, and the core holds the list",
    async (_n, next, macros, removed) => {
      const { state, sent } = core();
      await syncMacrosToCore(fakeApi({ macros: [a, b, c] }), sink);
      await syncMacrosToCore(fakeApi({ macros: [...next] }), sink);
      expect(sent.map((x) => x.command)).toEqual(["update_macros", "patch_macros"]);
      expect(sent[1]!.args).toEqual({ base: 1, removed, macros });
      expect(state.macros).toEqual(keyed([...next]));
      expect(status).toBe("synced");
    },
  );

  it("a change that follows another set than the core's is followed by the whole set", async () => {
    const { state, sent } = core();
    await syncMacrosToCore(fakeApi({ macros: [a, b] }), sink);
    // Another caller pushed meanwhile (an older page, a test of the core's).
    state.set = 40;
    state.macros = {};
    await syncMacrosToCore(fakeApi({ macros: [a, m("b", "edited")] }), sink);
    expect(sent.map((x) => x.command)).toEqual(["update_macros", "patch_macros", "update_macros"]);
    expect(state.macros).toEqual(keyed([a, m("b", "edited")]));
    expect(status).toBe("synced");
    // And the next save follows that set.
    await syncMacrosToCore(fakeApi({ macros: [a] }), sink);
    expect(sent.at(-1)).toEqual({
      command: "patch_macros",
      args: { base: 41, removed: ["b"], macros: {} },
    });
  });

  it("after a refused push, or from a core that gives no number, the next push is whole", async () => {
    const { state, sent } = core();
    await syncMacrosToCore(fakeApi({ macros: [a] }), sink);
    state.next = { refuse: "invalid args `macros` for command `patch_macros`" };
    await syncMacrosToCore(fakeApi({ macros: [m("a", "bad")] }), sink);
    expect(status).toBe("error");
    await syncMacrosToCore(fakeApi({ macros: [m("a", "good")] }), sink);
    state.next = { answer: null };
    await syncMacrosToCore(fakeApi({ macros: [m("a", "older core")] }), sink);
    await syncMacrosToCore(fakeApi({ macros: [b] }), sink);
    expect(sent.map((x) => x.command)).toEqual([
      "update_macros",
      "patch_macros",
      "update_macros",
      "patch_macros",
      "update_macros",
    ]);
    expect(status).toBe("synced");
  });

  it("saves made at once go one after another, each following the last", async () => {
    const { state, sent } = core();
    await syncMacrosToCore(fakeApi({ macros: [a, b] }), sink);
    await Promise.all([
      syncMacrosToCore(fakeApi({ macros: [m("a", "x"), b] }), sink),
      syncMacrosToCore(fakeApi({ macros: [m("a", "x"), m("b", "y")] }), sink),
    ]);
    expect(sent.map((x) => [x.command, x.args.base])).toEqual([
      ["update_macros", undefined],
      ["patch_macros", 1],
      ["patch_macros", 2],
    ]);
    expect(state.macros).toEqual(keyed([m("a", "x"), m("b", "y")]));
  });

  it("changes too large for a change push go as the whole set", async () => {
    const { state, sent } = core();
    await syncMacrosToCore(fakeApi({ macros: [a, b] }), sink);
    const big = m("b", "n".repeat(MAX_CHANGES_CHARS));
    await syncMacrosToCore(fakeApi({ macros: [a, big] }), sink);
    expect(sent.map((x) => x.command)).toEqual(["update_macros", "update_macros"]);
    expect(state.macros).toEqual(keyed([a, big]));
  });
});

describe("a long push while the user scrolls", () => {
  const macro = (name: string) => ({ id: "a", name, content: [] }) as unknown as MacroRecord;
  const long = [macro("n".repeat(LONG_PUSH_CHARS))];
  const pushed = () => bridge.commands().includes("update_macros");
  const scroll = () => window.dispatchEvent(new Event("scroll"));

  it("waits until the user pauses, each input putting it off again", async () => {
    vi.useFakeTimers();
    scroll();
    const done = syncMacrosToCore(fakeApi({ macros: long }), sink);
    await vi.advanceTimersByTimeAsync(INPUT_PAUSE_MS - 100);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown" }));
    await vi.advanceTimersByTimeAsync(INPUT_PAUSE_MS - 1);
    expect(pushed()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(pushed()).toBe(true);
  });

  it("goes after the longest wait however long the user scrolls", async () => {
    vi.useFakeTimers();
    scroll();
    const done = syncMacrosToCore(fakeApi({ macros: long }), sink);
    for (let t = 0; t < LONGEST_INPUT_WAIT_MS - 100; t += 100) {
      await vi.advanceTimersByTimeAsync(100);
      scroll();
    }
    expect(pushed()).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(pushed()).toBe(true);
  });

  it("a short push goes at once", async () => {
    scroll();
    await syncMacrosToCore(fakeApi({ macros: [macro("short")] }), sink);
    expect(pushed()).toBe(true);
  });
});
