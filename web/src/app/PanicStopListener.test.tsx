import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { apiClient, type ScriptRecord } from "@/api/client";
import { PanicStopListener } from "./PanicStopListener";
import { ToastHost } from "./ToastHost";
import { router } from "./router";

const MESSAGE = "All macros and scripts were suspended because Ctrl+Alt+Delete was pressed.";
let fake: FakeBridge;

beforeEach(() => {
  fake = useFakeBridge();
});

afterEach(() => {
  act(() => toast.dismiss());
});

/** The user's scripts as the cloud service lists them. */
function serviceScripts(scripts: Pick<ScriptRecord, "id" | "body" | "enabled">[]) {
  vi.spyOn(apiClient, "getScripts").mockResolvedValue(
    scripts.map((s) => ({ name: s.id, state: null, ...s })),
  );
}

async function renderListener() {
  render(
    <>
      <PanicStopListener />
      <ToastHost />
    </>,
  );
  await waitFor(() => expect(fake.listenerCount("panic-stop-triggered")).toBe(1));
}

describe("PanicStopListener", () => {
  it("two events in a row leave exactly one notice", async () => {
    await renderListener();
    act(() => {
      fake.emit("panic-stop-triggered", null);
      fake.emit("panic-stop-triggered", { ignored: true });
    });
    await screen.findByText(MESSAGE);
    act(() => fake.emit("panic-stop-triggered", null));
    await waitFor(() => expect(screen.getAllByText(MESSAGE)).toHaveLength(1));
  });

  it("Resume All starts the enabled scripts only, and dismisses the notice", async () => {
    serviceScripts([
      { id: "a", body: "1", enabled: true },
      { id: "b", body: "2", enabled: false },
    ]);
    await renderListener();
    act(() => fake.emit("panic-stop-triggered", null));
    fireEvent.click(await screen.findByRole("button", { name: "Resume All" }));
    await waitFor(() => expect(screen.queryByText(MESSAGE)).not.toBeInTheDocument());
    expect(fake.calls.filter((c) => c.command === "run_script")).toEqual([
      { command: "run_script", args: { scriptId: "a", scriptBody: "1" } },
    ]);
  });

  it("a failed resume goes to the console", async () => {
    serviceScripts([{ id: "a", body: "1", enabled: true }]);
    fake.handle("run_script", () => {
      throw "Script has no body";
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderListener();
    act(() => fake.emit("panic-stop-triggered", null));
    fireEvent.click(await screen.findByRole("button", { name: "Resume All" }));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        "Failed to start enabled scripts on startup",
        "Script has no body",
      ),
    );
  });

  it("Go to Settings navigates there and dismisses the notice", async () => {
    await renderListener();
    act(() => fake.emit("panic-stop-triggered", null));
    fireEvent.click(await screen.findByRole("button", { name: "Go to Settings" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/settings"));
    await waitFor(() => expect(screen.queryByText(MESSAGE)).not.toBeInTheDocument());
  });

  it("stops listening when it unmounts", async () => {
    await renderListener();
    const { unmount } = render(<PanicStopListener />);
    await waitFor(() => expect(fake.listenerCount("panic-stop-triggered")).toBe(2));
    unmount();
    await waitFor(() => expect(fake.listenerCount("panic-stop-triggered")).toBe(1));
  });
});
