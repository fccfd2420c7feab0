import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { MacroRecord } from "./client";
import { dropMacroFromList, macroKeys, macroListSource, putMacroInList, useMacros } from "./macros";
import { QUERY_DEFAULTS } from "./queryClient";
import { setRecordsService } from "./records";
import { recordSetJson } from "./sync";
import { makeService } from "@/test/fakeProfilesService";

// What the sync writes of each list it reads: the ids whose record text had to be written
// (a record object met before keeps the text written for it).
const m = (id: string, name = id) =>
  ({ id, name, description: "", content: [], profile_id: null }) as MacroRecord;
let written: string[];
const write = (r: object) => {
  written.push((r as MacroRecord).id);
  return JSON.stringify(r);
};

let service: ReturnType<typeof makeService>;
let client: QueryClient;
beforeEach(() => {
  // Every read of the service hands out fresh objects, as a real one does.
  service = makeService([], [m("a"), m("b"), m("c")]);
  setRecordsService(service);
  client = new QueryClient({ defaultOptions: { queries: QUERY_DEFAULTS } });
  written = [];
});

async function pushed(fresh = false): Promise<string> {
  const list = await macroListSource(client, { fresh }).getMacros();
  return recordSetJson("macros", list, write).join("");
}

describe("the macro list the sync reads", () => {
  it("is read from the service once, however long ago: a page shown later reads the cache", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      await pushed();
      vi.setSystemTime(Date.now() + 60 * 60_000);
      const wrapper = ({ children }: { children: ReactNode }) => (
        <QueryClientProvider client={client}>{children}</QueryClientProvider>
      );
      const { result } = renderHook(() => useMacros(), { wrapper });
      expect(result.current.data?.map((r) => r.id)).toEqual(["a", "b", "c"]);
      await pushed();
      await Promise.resolve();
      expect(service.getMacros).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a saved macro is written again, the others are not, and the list is not read again", async () => {
    await pushed();
    expect(written).toEqual(["a", "b", "c"]);
    written = [];
    await putMacroInList(client, await service.updateMacro({ id: "b", name: "renamed" }));
    const text = await pushed();
    expect(written).toEqual(["b"]);
    expect(service.getMacros).toHaveBeenCalledTimes(1);
    expect(JSON.parse(text)).toEqual({
      macros: { a: m("a"), b: m("b", "renamed"), c: m("c") },
    });
  });

  it("a read of the service keeps the objects of the records it did not change, moved or not", async () => {
    await pushed();
    written = [];
    service.macros = [m("b"), m("c", "changed elsewhere")];
    await pushed(true);
    expect(service.getMacros).toHaveBeenCalledTimes(2);
    expect(written).toEqual(["c"]);
  });

  it("a read of the list begun before a save does not take the saved macro back out", async () => {
    await pushed();
    let answer!: () => void;
    service.getMacros.mockImplementationOnce(async () => {
      const before = structuredClone(service.macros);
      await new Promise<void>((r) => (answer = r));
      return before;
    });
    const reading = client.refetchQueries({ queryKey: macroKeys.all });
    await vi.waitFor(() => expect(answer).toBeDefined());
    await putMacroInList(client, await service.updateMacro({ id: "a", name: "saved" }));
    answer();
    await reading;
    expect(JSON.parse(await pushed()).macros.a).toEqual(m("a", "saved"));
  });

  it("a deleted macro leaves the list without a read of the service", async () => {
    await pushed();
    await service.deleteMacro("a");
    await dropMacroFromList(client, "a");
    written = [];
    expect(JSON.parse(await pushed())).toEqual({ macros: { b: m("b"), c: m("c") } });
    expect(written).toEqual([]);
    expect(service.getMacros).toHaveBeenCalledTimes(1);
  });

  it("a macro the list does not hold yet is added at its end; no list stays no list", async () => {
    await putMacroInList(client, m("x"));
    expect(client.getQueryData(macroKeys.all)).toBeUndefined();
    await pushed();
    await putMacroInList(client, m("new"));
    expect(Object.keys(JSON.parse(await pushed()).macros as object)).toEqual([
      "a",
      "b",
      "c",
      "new",
    ]);
  });
});
