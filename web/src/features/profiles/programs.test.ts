import { describe, expect, it } from "vitest";
import {
  countMacros,
  extractProgramName,
  findGlobalProfile,
  sortApplicationProfiles,
} from "./programs";

describe("extractProgramName", () => {
  it.each([
    ["C:\\Games\\Foo.exe", "Foo"],
    ["C:/Games/Foo.exe", "Foo"],
    ["C:\\Games\\Foo.EXE", "Foo"],
    ["/usr/bin/firefox-esr", "firefox-esr"],
    ["C:\\a.exe\\b.exe.exe", "b.exe"],
    ["Foo", "Foo"],
    ["", ""],
  ])("%s gives %s", (path, name) => {
    expect(extractProgramName(path)).toBe(name);
  });
});

const profile = (id: string, file_path?: string | null) => ({
  id,
  name: id,
  file_path,
  mappings: [],
});

describe("profiles of the sidebar", () => {
  it("takes the first profile without a path as the global one", () => {
    const list = [profile("a", "C:\\x.exe"), profile("g1", ""), profile("g2", null)];
    expect(findGlobalProfile(list)?.id).toBe("g1");
    expect(findGlobalProfile([profile("a", "C:\\x.exe")])).toBeUndefined();
  });

  it("sorts application profiles by program name, equal names in the service's order", () => {
    const list = [
      profile("zeta", "C:\\zeta.exe"),
      profile("g", undefined),
      profile("alpha2", "D:\\other\\Alpha.EXE"),
      profile("beta", "/opt/beta"),
      profile("alpha1", "C:/Alpha.exe"),
    ];
    expect(sortApplicationProfiles(list).map((p) => p.id)).toEqual([
      "alpha2",
      "alpha1",
      "beta",
      "zeta",
    ]);
  });

  it("counts macros per profile and those without a profile", () => {
    const counts = countMacros([
      { id: "1", profile_id: "p" },
      { id: "2", profile_id: "p" },
      { id: "3" },
      { id: "4", profile_id: null },
      { id: "5", profile_id: "q" },
    ]);
    expect(Object.fromEntries(counts.byProfile)).toEqual({ p: 2, q: 1 });
    expect(counts.unassigned).toBe(2);
  });
});
