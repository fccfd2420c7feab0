import { describe, expect, it } from "vitest";
import { getTemplateBody, TEMPLATE_IDS } from "./templates";

describe("template bodies", () => {
  const written = TEMPLATE_IDS.filter((id) => id !== "blank");

  it.each(written)("%s: CR LF line ends, no bare LF, no final line break", (id) => {
    const body = getTemplateBody(id);
    expect(body).not.toBe("");
    expect(body.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
    expect(body).not.toMatch(/\s$/);
  });

  it.each([
    ["blank", ""],
    ["an unknown id", ""],
    ["a name of the object's prototype", ""],
  ])("%s gives an empty body", (name, expected) => {
    const id = name === "blank" ? "blank" : name === "an unknown id" ? "macro" : "toString";
    expect(getTemplateBody(id)).toBe(expected);
  });

  it("hello is the one line", () => {
    expect(getTemplateBody("hello")).toBe('Console.Log("Hello, Quorvanel!");');
  });

  it("hotkey registers Ctrl+Shift+H and keeps the pass-through one commented", () => {
    const lines = getTemplateBody("hotkey").split("\r\n");
    expect(lines).toContain('Hotkey.Register("Ctrl+Shift+H", () => {');
    expect(lines).toContain('  Console.Log("Hotkey pressed!");');
    const f9 = lines.filter((l) => l.includes("F9"));
    expect(f9.length).toBeGreaterThan(0);
    expect(f9.every((l) => l.startsWith("//"))).toBe(true);
    expect(lines.some((l) => l.startsWith("//") && l.includes("{ block: false }"))).toBe(true);
  });

  it("ui builds the three tabs with every element the panel example names", () => {
    const body = getTemplateBody("ui");
    for (const call of [
      'AddToggle("opt_enabled", "Enable Script")',
      'AddSlider("opt_speed", 1, 100, "Speed")',
      'AddTextInput("opt_name", "Character Name", "Player1")',
      'AddDropdown("opt_mode", "Run Mode", ["Aggressive", "Defensive", "Passive"])',
      'AddHotkeyCapture("opt_trigger", "Start Hotkey", "F4")',
      'AddColorPicker("opt_target_color", "Target Color", "#FF0000")',
      'AddFilePicker("opt_image", "Template Image", { filters: ["*.png", "*.jpg"] })',
      'AddDirectoryPicker("opt_output_dir", "Output Folder")',
      'AddTextArea("opt_notes", "Notes")',
      'AddListBox("opt_targets", "Target List", ["Enemy A", "Enemy B"])',
      'AddDataGrid("opt_grid", [',
      'AddTab("Inputs")',
      'AddTab("Macro Tools")',
      'AddTab("Data")',
    ]) {
      expect(body).toContain(call);
    }
  });
});
