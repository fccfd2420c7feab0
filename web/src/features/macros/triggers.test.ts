import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { Mapping, StructuredHotkeyBindingData } from "@/bridge/records";
import { emptyHotkeyBinding, hotkeyDisplay } from "@/features/hotkeys/hotkeyValue";
import { setRecordsService } from "@/api/records";
import { type ProfileRecord } from "@/api/client";
import { makeService } from "@/test/fakeProfilesService";
import {
  createTrigger,
  macroMappingsToTriggers,
  mappingsForMacro,
  replaceMacroMappings,
  saveProfileMacroTriggers,
  serializeTriggers,
} from "./triggers";

const key = (display: string): StructuredHotkeyBindingData => ({
  ...emptyHotkeyBinding(),
  display,
});
const mapping = (macro: string, display: string, resource_type = "Macro"): Mapping =>
  ({
    key: key(display),
    block_input: false,
    mode: "once",
    resource_id: macro,
    resource_type,
  }) as Mapping;
const displays = (ms: Mapping[]) => ms.map((m) => `${m.resource_id}:${hotkeyDisplay(m.key)}`);

describe("trigger model", () => {
  it("a macro's mappings become its triggers in the profile's order", () => {
    const list = [
      mapping("a", "F1"),
      mapping("b", "F2"),
      mapping("a", "F3"),
      mapping("a", "F4", "Script"),
    ];
    const triggers = macroMappingsToTriggers(mappingsForMacro(list, "a"));
    expect(triggers.map((t) => hotkeyDisplay(t.key))).toEqual(["F1", "F3"]);
    expect(new Set(triggers.map((t) => t._uid)).size).toBe(2);
  });

  it("serializeTriggers ignores the row ids", () => {
    const a = [createTrigger({ key: key("F1") }), createTrigger({ mode: "hold" })];
    const b = a.map((t) => ({ ...t, _uid: `${t._uid}-other` }));
    expect(serializeTriggers(a)).toBe(serializeTriggers(b));
  });

  it("a new trigger has the empty binding, once, no block", () => {
    const t = createTrigger();
    expect(t).toMatchObject({ key: emptyHotkeyBinding(), mode: "once", block_input: false });
  });
});

describe("replaceMacroMappings", () => {
  const list = [
    mapping("b", "F2"),
    mapping("a", "F1"),
    mapping("x", "F9", "Script"),
    mapping("a", "F5"),
    mapping("c", "F1"),
  ];
  it.each([
    [
      "new triggers take the place of the first old one",
      [key("F7"), key("F8")],
      ["b:F2", "a:F7", "a:F8", "x:F9", "c:F1"],
    ],
    ["an empty list removes the macro's and keeps the rest in order", [], ["b:F2", "x:F9", "c:F1"]],
  ])("%s", (_name, keys, expected) => {
    const triggers = keys.map((k) => createTrigger({ key: k }));
    expect(displays(replaceMacroMappings(list, "a", triggers))).toEqual(expected);
  });

  it("a macro without mappings gets its triggers at the end", () => {
    expect(
      displays(replaceMacroMappings(list, "new", [createTrigger({ key: key("F3") })])),
    ).toEqual(["b:F2", "a:F1", "x:F9", "a:F5", "c:F1", "new:F3"]);
  });

  it("a binding shared with a later macro still starts the earlier one after a save", () => {
    // Macro a and c both use F1; the core takes the first match, which must stay a's.
    const saved = replaceMacroMappings(list, "a", [createTrigger({ key: key("F1") })]);
    expect(saved.find((m) => hotkeyDisplay(m.key) === "F1")?.resource_id).toBe("a");
  });
});

describe("saveProfileMacroTriggers", () => {
  let service: ReturnType<typeof makeService>;
  let client: QueryClient;
  const profile: ProfileRecord = {
    id: "p",
    name: "p",
    file_path: "",
    mappings: [mapping("other", "F2"), mapping("a", "F1")],
  };

  beforeEach(async () => {
    useFakeBridge();
    service = makeService([structuredClone(profile)]);
    setRecordsService(service);
    client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    await client.fetchQuery({ queryKey: ["profiles"], queryFn: () => service.getProfiles() });
  });

  it("sends the whole mapping list with the others untouched", async () => {
    await saveProfileMacroTriggers(client, "p", "a", [
      createTrigger({ key: key("F8"), mode: "hold" }),
    ]);
    expect(service.updateProfile).toHaveBeenCalledExactlyOnceWith({
      id: "p",
      mappings: [
        mapping("other", "F2"),
        {
          key: key("F8"),
          mode: "hold",
          block_input: false,
          resource_id: "a",
          resource_type: "Macro",
        },
      ],
    });
  });

  it("two rapid saves of one profile both stay", async () => {
    await Promise.all([
      saveProfileMacroTriggers(client, "p", "a", [createTrigger({ key: key("F8") })]),
      saveProfileMacroTriggers(client, "p", "b", [createTrigger({ key: key("F9") })]),
    ]);
    expect(displays(service.profiles[0]!.mappings)).toEqual(["other:F2", "a:F8", "b:F9"]);
    expect(displays(client.getQueryData<ProfileRecord[]>(["profiles"])![0]!.mappings)).toEqual([
      "other:F2",
      "a:F8",
      "b:F9",
    ]);
  });

  it("a profile missing from the list is an error, and nothing is sent", async () => {
    await expect(saveProfileMacroTriggers(client, "gone", "a", [])).rejects.toThrow(
      "Profile not found",
    );
    expect(service.updateProfile).not.toHaveBeenCalled();
  });

  it("a failed write rejects, and the next save of the profile still runs", async () => {
    service.updateProfile.mockRejectedValueOnce(new Error("Request failed (500)"));
    await expect(saveProfileMacroTriggers(client, "p", "a", [])).rejects.toThrow(
      "Request failed (500)",
    );
    await saveProfileMacroTriggers(client, "p", "a", [createTrigger({ key: key("F3") })]);
    expect(displays(service.profiles[0]!.mappings)).toEqual(["other:F2", "a:F3"]);
  });
});
