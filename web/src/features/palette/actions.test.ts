import { describe, expect, it } from "vitest";
import type { ProfileRecord } from "@/api/client";
import { editedMacroId, macroPath, nextTheme } from "./actions";

const profile = (id: string, file_path: string | null): ProfileRecord => ({
  id,
  name: id,
  file_path,
  mappings: [],
});

describe("where a macro opens", () => {
  it.each([
    [
      "its own profile",
      "own",
      [profile("app", "/bin/x"), profile("g", null)],
      "/macros/own/edit/m",
    ],
    [
      "the first profile for all programs",
      null,
      [profile("app", "/bin/x"), profile("g", "")],
      "/macros/g/edit/m",
    ],
    [
      "the first profile when all are bound to programs",
      undefined,
      [profile("app", "/bin/x")],
      "/macros/app/edit/m",
    ],
    ["the macros page without any profile", "", [], "/macros"],
  ])("%s", (_name, profile_id, profiles, path) => {
    expect(macroPath({ id: "m", profile_id }, profiles)).toBe(path);
  });

  it.each([
    ["/macros/p/edit/m1", "m1"],
    ["/macros/p", undefined],
    ["/scripts/edit/m1", undefined],
  ])("the macro being edited at %s is %s", (path, id) => {
    expect(editedMacroId(path)).toBe(id);
  });
});

describe("the theme cycle", () => {
  it.each([
    ["system", "light"],
    ["light", "dark"],
    ["dark", "system"],
  ] as const)("%s is followed by %s", (theme, next) => {
    expect(nextTheme(theme)).toBe(next);
  });
});
