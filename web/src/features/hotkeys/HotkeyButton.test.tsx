import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import type { StructuredHotkeyBindingData } from "@/bridge/records";
import { HotkeyButton } from "./HotkeyButton";
import { HotkeyDisplayValue } from "./HotkeyDisplay";
import { emptyHotkeyBinding } from "./hotkeyValue";

let fake: FakeBridge;
const CAPTURE_EVENTS = [
  "hotkey-captured",
  "hotkey-capture-cancelled",
  "hotkey-hid-event",
  "hotkey-modifiers",
];

beforeEach(() => {
  fake = useFakeBridge();
});

const report = (over: Partial<{ device_id: string; raw_data: number[] }> = {}) => {
  const raw = over.raw_data ?? [1, 0, 0x2a];
  return {
    device_id: over.device_id ?? "hid#pad",
    product_name: "Pad",
    raw_data: raw,
    raw_hex: raw.map((b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" "),
    usage_page: 0xff00,
    usage: 1,
  };
};

const listening = () => CAPTURE_EVENTS.map((e) => fake.listenerCount(e));
const count = (command: string) => fake.commands().filter((c) => c === command).length;

async function startCapture(onCapture = vi.fn()) {
  const view = render(<HotkeyButton value={emptyHotkeyBinding()} onCapture={onCapture} />);
  fireEvent.click(screen.getByTestId("hotkey-box"));
  await waitFor(() => expect(fake.commands()).toContain("start_hotkey_capture"));
  return { onCapture, ...view };
}

describe("HotkeyButton capture", () => {
  it("listens to the four events before it asks the core to capture", async () => {
    let listenersAtStart: number[] = [];
    fake.handle("start_hotkey_capture", () => {
      listenersAtStart = listening();
      return null;
    });
    await startCapture();
    expect(listenersAtStart).toEqual([1, 1, 1, 1]);
    expect(screen.getByText(/Press a key or mouse button/)).toBeInTheDocument();
  });

  it("a second click during a capture starts nothing", async () => {
    await startCapture();
    fireEvent.click(screen.getByTestId("hotkey-box"));
    await act(async () => {});
    expect(count("start_hotkey_capture")).toBe(1);
    expect(listening()).toEqual([1, 1, 1, 1]);
  });

  it("one capture for the whole application: after an HID report a second box starts none", async () => {
    const first = vi.fn();
    const second = vi.fn();
    render(
      <>
        <HotkeyButton value={emptyHotkeyBinding()} onCapture={first} />
        <HotkeyButton value={emptyHotkeyBinding()} onCapture={second} />
      </>,
    );
    const [a, b] = screen.getAllByTestId("hotkey-box");
    fireEvent.click(a!);
    await waitFor(() => expect(fake.commands()).toContain("start_hotkey_capture"));
    // The core frees the mouse after the first HID report: the other box can be clicked.
    act(() => fake.emit("hotkey-hid-event", report()));
    fireEvent.click(b!);
    await act(async () => {});
    expect(count("start_hotkey_capture")).toBe(1);
    expect(listening()).toEqual([1, 1, 1, 1]);
    const binding = { ...emptyHotkeyBinding(), display: "F8" };
    act(() => fake.emit("hotkey-captured", { binding }));
    expect(first).toHaveBeenCalledExactlyOnceWith(binding);
    expect(second).not.toHaveBeenCalled();
    // Once it ended, the other box may capture.
    fireEvent.click(b!);
    await waitFor(() => expect(count("start_hotkey_capture")).toBe(2));
  });

  it("shows the held input live", async () => {
    await startCapture();
    act(() =>
      fake.emit("hotkey-modifiers", { display: "Ctrl+LShift", modifier_flags: 3, modifiers: [] }),
    );
    const box = screen.getByTestId("hotkey-box");
    expect(within(box).getByText("Ctrl")).toBeInTheDocument();
    expect(within(box).getByText("LShift")).toBeInTheDocument();
  });

  it("hands over the captured binding, then stops the capture and its listeners", async () => {
    const { onCapture } = await startCapture();
    const binding = { ...emptyHotkeyBinding(), display: "F8" };
    act(() => fake.emit("hotkey-captured", { binding }));
    expect(onCapture).toHaveBeenCalledExactlyOnceWith(binding);
    await waitFor(() => expect(listening()).toEqual([0, 0, 0, 0]));
    expect(count("stop_hotkey_capture")).toBe(1);
  });

  it.each([
    [
      "a captured event without a binding",
      (f: FakeBridge) => f.emit("hotkey-captured", { binding: null as never }),
    ],
    ["Escape (cancelled by the core)", (f: FakeBridge) => f.emit("hotkey-capture-cancelled", null)],
    ["the window losing focus", () => window.dispatchEvent(new Event("blur"))],
  ])("%s ends the capture without a value and sends stop", async (_name, end) => {
    const { onCapture } = await startCapture();
    act(() => end(fake));
    expect(onCapture).not.toHaveBeenCalled();
    await waitFor(() => expect(listening()).toEqual([0, 0, 0, 0]));
    expect(count("stop_hotkey_capture")).toBe(1);
    expect(screen.queryByText(/Press a key/)).not.toBeInTheDocument();
  });

  it("a failing stop is ignored", async () => {
    fake.handle("stop_hotkey_capture", () => {
      throw "no capture";
    });
    await startCapture();
    act(() => fake.emit("hotkey-capture-cancelled", null));
    await waitFor(() => expect(screen.getByText("None")).toBeInTheDocument());
  });

  it("swallows the keyboard and the context menu only while capturing", async () => {
    const seen: string[] = [];
    const spy = (e: Event) => seen.push(e.type);
    for (const t of ["keydown", "keyup", "contextmenu"]) document.body.addEventListener(t, spy);
    await startCapture();
    fireEvent.keyDown(document.body, { key: "a" });
    fireEvent.keyUp(document.body, { key: "a" });
    fireEvent.contextMenu(document.body);
    expect(seen).toEqual([]);
    act(() => fake.emit("hotkey-capture-cancelled", null));
    fireEvent.keyDown(document.body, { key: "a" });
    expect(seen).toEqual(["keydown"]);
    for (const t of ["keydown", "keyup", "contextmenu"]) document.body.removeEventListener(t, spy);
  });

  it("removed during a capture, it stops the capture; removed idle, it sends nothing", async () => {
    const { unmount } = await startCapture();
    unmount();
    await waitFor(() => expect(count("stop_hotkey_capture")).toBe(1));
    const idle = render(<HotkeyButton value="" onCapture={() => {}} />);
    idle.unmount();
    expect(count("stop_hotkey_capture")).toBe(1);
  });
});

describe("HotkeyButton device events", () => {
  it("five equal reports make one entry x5 and a count of 5", async () => {
    await startCapture();
    act(() => {
      for (let i = 0; i < 5; i++) fake.emit("hotkey-hid-event", report());
    });
    expect(screen.getByTestId("hid-count")).toHaveTextContent("5");
    fireEvent.click(screen.getByRole("button", { name: "Device Events" }));
    const list = await screen.findByTestId("device-events");
    expect(within(list).getAllByRole("listitem")).toHaveLength(1);
    expect(within(list).getByText("x5")).toBeInTheDocument();
  });

  it("reports that differ only in device id make two entries; ignoring one device drops its", async () => {
    await startCapture();
    act(() => {
      fake.emit("hotkey-hid-event", report({ device_id: "a" }));
      fake.emit("hotkey-hid-event", report({ device_id: "b" }));
      fake.emit("hotkey-hid-event", { ...report(), device_id: undefined, product_name: undefined });
    });
    fireEvent.click(screen.getByRole("button", { name: "Device Events" }));
    const list = await screen.findByTestId("device-events");
    expect(within(list).getAllByRole("listitem")).toHaveLength(3);
    expect(within(list).getByText("Unknown HID Device")).toBeInTheDocument();
    // Only entries with a device id can be ignored.
    const ignore = within(list).getAllByRole("button", { name: "Ignore this device" });
    expect(ignore).toHaveLength(2);
    fireEvent.click(ignore[0]!);
    expect(within(list).getAllByRole("listitem")).toHaveLength(2);
  });

  it("choosing an entry with Ctrl held gives an HID binding with the Ctrl prefix", async () => {
    const { onCapture } = await startCapture();
    const ctrl = { display: "Ctrl", virtual_key: 0x11, scan_code: 0x1d };
    act(() => {
      fake.emit("hotkey-modifiers", { display: "Ctrl", modifier_flags: 0x0002, modifiers: [ctrl] });
      fake.emit("hotkey-hid-event", report());
    });
    fireEvent.click(screen.getByRole("button", { name: "Device Events" }));
    fireEvent.click(await screen.findByText("Pad"));
    const binding = onCapture.mock.calls[0]![0] as StructuredHotkeyBindingData;
    expect(binding).toEqual({
      version: 1,
      display: "Ctrl+Pad [01 2A]",
      modifier_flags: 0x0002,
      modifiers: [ctrl],
      trigger: {
        kind: "hid",
        display: "Pad",
        data: {
          usage_page: 0xff00,
          usage: 1,
          raw_data: [1, 0, 0x2a],
          raw_hex: "01 00 2A",
          product_name: "Pad",
          device_id: "hid#pad",
        },
      },
    });
    await waitFor(() => expect(count("stop_hotkey_capture")).toBe(1));
  });

  it("an entry of zero bytes and no held keys is labelled by its product alone", async () => {
    const { onCapture } = await startCapture();
    act(() => fake.emit("hotkey-hid-event", report({ raw_data: [0, 0], device_id: "" })));
    fireEvent.click(screen.getByRole("button", { name: "Device Events" }));
    fireEvent.click(await screen.findByText("Pad"));
    const binding = onCapture.mock.calls[0]![0] as StructuredHotkeyBindingData;
    expect(binding.display).toBe("Pad");
    expect(binding.trigger.kind === "hid" && binding.trigger.data.device_id).toBeNull();
  });
});

describe("HotkeyDisplayValue", () => {
  it("shows None for an empty binding", () => {
    render(<HotkeyDisplayValue value={emptyHotkeyBinding()} />);
    expect(screen.getByText("None")).toBeInTheDocument();
  });

  it("shows a keyboard binding as key caps without a tooltip", () => {
    const { container } = render(
      <HotkeyDisplayValue
        value={{
          ...emptyHotkeyBinding(),
          display: "LCtrl+Shift+A",
          modifiers: [
            { display: "LCtrl", virtual_key: 0xa2, scan_code: 0x1d },
            { display: "Shift", virtual_key: 0x10, scan_code: 0x2a },
          ],
          trigger: { kind: "keyboard", display: "A", data: [] },
        }}
      />,
    );
    expect([...container.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual([
      "LCtrl",
      "Shift",
      "A",
    ]);
    expect(container.querySelector("[title]")).toBeNull();
  });

  it("shows an HID binding of zero bytes as a device chip without hex", () => {
    render(<HotkeyDisplayValue value="Ctrl+Left Pad (12AB:34CD) [00 00]" />);
    expect(screen.getByTestId("hotkey-device")).toHaveTextContent(/^Left Pad$/);
  });
});
