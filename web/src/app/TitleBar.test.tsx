import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { TitleBar } from "./TitleBar";

let fake: FakeBridge;

beforeEach(() => {
  fake = useFakeBridge();
});

async function renderBar() {
  render(<TitleBar />);
  // The bar reads the maximized state once when it mounts.
  await screen.findByRole("button", { name: "Maximize" });
  fake.calls.length = 0;
}

const drag = () => screen.getByTestId("title-bar-drag");

describe("TitleBar buttons", () => {
  it.each([
    ["Minimize", "main_window_minimize"],
    ["Maximize", "main_window_toggle_maximize"],
    ["Close", "plugin:window|close"],
  ])("%s invokes %s and starts no drag", async (label, command) => {
    await renderBar();
    const button = screen.getByRole("button", { name: label });
    fireEvent.mouseDown(button, { button: 0, detail: 1 });
    fireEvent.click(button);
    expect(fake.commands()).toEqual([command]);
  });

  it("shows Restore once the window reports a maximizing resize from outside", async () => {
    await renderBar();
    act(() => fake.emit("window-resized", { width: 1920, height: 1080, maximized: true }));
    expect(await screen.findByRole("button", { name: "Restore" })).toBeInTheDocument();
    act(() => fake.emit("window-resized", { width: 800, height: 600, maximized: false }));
    expect(await screen.findByRole("button", { name: "Maximize" })).toBeInTheDocument();
  });

  it("asks the window when a resize event does not say whether it is maximized", async () => {
    await renderBar();
    fake.maximized = true;
    act(() => fake.emit("window-resized", { width: 1920, height: 1080 }));
    expect(await screen.findByRole("button", { name: "Restore" })).toBeInTheDocument();
    expect(fake.commands()).toEqual(["plugin:window|is_maximized"]);
  });

  it("reads the maximized state when it mounts", async () => {
    fake.maximized = true;
    render(<TitleBar />);
    expect(await screen.findByRole("button", { name: "Restore" })).toBeInTheDocument();
  });
});

describe("TitleBar drag area", () => {
  it.each([
    ["a primary press starts a drag", { button: 0, detail: 1 }, ["plugin:window|start_dragging"]],
    [
      "the second press of a double click toggles maximize and starts no drag",
      { button: 0, detail: 2 },
      ["main_window_toggle_maximize"],
    ],
    ["a right-button press does nothing", { button: 2, detail: 1 }, []],
    ["a middle-button press does nothing", { button: 1, detail: 1 }, []],
  ])("%s", async (_name, init, expected) => {
    await renderBar();
    fireEvent.mouseDown(drag(), init);
    expect(fake.commands()).toEqual(expected);
  });

  it("a whole double click drags once and toggles once", async () => {
    await renderBar();
    fireEvent.mouseDown(drag(), { button: 0, detail: 1 });
    fireEvent.mouseUp(drag(), { button: 0, detail: 1 });
    fireEvent.mouseDown(drag(), { button: 0, detail: 2 });
    fireEvent.mouseUp(drag(), { button: 0, detail: 2 });
    fireEvent.doubleClick(drag());
    expect(fake.commands()).toEqual([
      "plugin:window|start_dragging",
      "main_window_toggle_maximize",
    ]);
  });

  it("a failing window command changes nothing and reports nothing", async () => {
    await renderBar();
    fake.handle("main_window_toggle_maximize", () => {
      throw "main window not found";
    });
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    await act(async () => {});
    expect(screen.getByRole("button", { name: "Maximize" })).toBeInTheDocument();
  });
});
