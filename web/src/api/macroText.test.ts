import { describe, expect, it } from "vitest";
import { macroText, stepText } from "./macroText";
import { recordSetJson } from "./sync";

// Node's modules are reached by name at run time: the interface's types know no Node.
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
  writeFileSync(path: string, text: string): void;
}
declare const process: { cwd(): string; env: Record<string, string | undefined> };

describe("a macro's text for the core", () => {
  // The macros of the shared table and the text the sync writes of them: the core's tests
  // read both and take the same records from each.
  it("of the shared table is the text the core's tests read", async () => {
    const fsName = "node:fs";
    const fs = (await import(/* @vite-ignore */ fsName)) as NodeFs;
    const table = (name: string) => `${process.cwd()}/../tests/data/${name}`;
    const macros = JSON.parse(fs.readFileSync(table("macro_steps.json"), "utf8")) as {
      id: string;
    }[];
    const written = recordSetJson("macros", macros, macroText).join("");
    // QV_WRITE_TABLES=1 writes it anew after a deliberate change of the writer.
    if (process.env.QV_WRITE_TABLES === "1")
      fs.writeFileSync(table("macro_steps.written.json"), `${written}\n`);
    expect(written).toBe(fs.readFileSync(table("macro_steps.written.json"), "utf8").trimEnd());
  });

  const key = { scan_code: 30, virtual_key: 65, flags: 0 };
  it.each([
    ["a key step", { event_type: "Keyboard", data: key, delay: 5 }, '["Keyboard",[30,65,0],5]'],
    ["no step delay", { event_type: "Keyboard", data: key }, '["Keyboard",[30,65,0]]'],
    [
      "a device and no data delay: the default fills its place",
      { event_type: "Keyboard", data: { ...key, device_id: "d" } },
      '["Keyboard",[30,65,0,0,"d"]]',
    ],
    [
      "a null device",
      { event_type: "Keyboard", data: { ...key, delay: 7, device_id: null } },
      '["Keyboard",[30,65,0,7,null]]',
    ],
    ["an HID step", { event_type: "Hid", delay: 2 }, '["Hid",2]'],
  ])("%s", (_name, step, text) => {
    expect(stepText(step)).toBe(text);
  });

  // Anything else goes as the page holds it, and the core answers it as before.
  it.each([
    ["a null delay", { event_type: "Keyboard", data: key, delay: null }],
    ["a fraction", { event_type: "Keyboard", data: { ...key, flags: 1.5 } }],
    ["a key past 16 bits", { event_type: "Keyboard", data: { ...key, virtual_key: 65536 } }],
    ["a negative code", { event_type: "Keyboard", data: { ...key, scan_code: -1 } }],
    ["a delay past 2^53", { event_type: "Keyboard", data: key, delay: 2 ** 53 }],
    ["a number as text", { event_type: "Keyboard", data: { ...key, flags: "0" } }],
    ["a missing field", { event_type: "Keyboard", data: { scan_code: 30, virtual_key: 65 } }],
    ["data as a list", { event_type: "Keyboard", data: [30, 65, 0] }],
    ["a mouse step without data", { event_type: "Mouse", delay: 0 }],
    ["an HID step with data", { event_type: "Hid", data: {}, delay: 0 }],
    ["an unknown type", { event_type: "Pen", delay: 0 }],
    ["no type", { data: key, delay: 0 }],
    ["an unknown member", { event_type: "Hid", delay: 0, note: "x" }],
    ["a step that is a list", ["Keyboard", [30, 65, 0]]],
    ["a step that is null", null],
  ])("%s goes as its object text", (_name, step) => {
    expect(stepText(step)).toBe(JSON.stringify(step));
  });

  it.each([
    ["no content", { id: "a", name: "n" }],
    ["content that is no list", { id: "a", content: "x" }],
  ])("a macro with %s is its object text", (_name, macro) => {
    expect(macroText(macro)).toBe(JSON.stringify(macro));
  });

  it("keeps every other member, its steps last", () => {
    const macro = {
      id: "a",
      content: [{ event_type: "Hid" }, undefined],
      name: "n",
      extra: { x: 1 },
    };
    expect(macroText(macro)).toBe('{"id":"a","name":"n","extra":{"x":1},"content":[["Hid"],null]}');
    expect(macroText({ content: [] })).toBe('{"content":[]}');
  });
});
