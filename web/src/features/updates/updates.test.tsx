import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import type { UpdateInfo } from "@/bridge/commands";
import type { FakeBridge } from "@/bridge/fake";
import { ToastHost } from "@/app/ToastHost";
import { useAuthStore } from "@/features/auth/authStore";
import { renderRoute } from "@/test/renderRoute";
import { useUpdateStore } from "@/stores/update";
import { checkForUpdatesFromPalette } from "./paletteCheck";
import { CHECK_INTERVAL_MS, UpdateCheck, resetUpdateNotice } from "./useUpdateCheck";
import { UP_TO_DATE_MS } from "./useUpdateActions";

let fake: FakeBridge;

const release = (version: string, body: string | null = "Faster playback"): UpdateInfo => ({
  currentVersion: "3.3.13",
  version,
  date: "2026-11-02T10:00:00Z",
  body,
  rawJson: { version },
});

const calls = (command: string) => fake.calls.filter((c) => c.command === command);

beforeEach(() => {
  fake = useFakeBridge();
  resetUpdateNotice();
  useUpdateStore.setState({ availableUpdate: null, installedVersion: null });
  useAuthStore.getState().logout();
});

afterEach(() => {
  // The toaster takes a dismissed toast away on a timer of its own: run it now, on fake time,
  // or the last one fires after the page is gone.
  vi.useFakeTimers();
  act(() => toast.dismiss());
  act(() => vi.runAllTimers());
  vi.useRealTimers();
  window.location.hash = "";
});

function renderCheck() {
  return render(
    <>
      <UpdateCheck />
      <ToastHost />
    </>,
  );
}

describe("the periodic check", () => {
  it("shows one notice per run; the hourly checks only refresh the store", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    fake.handle("plugin:updater|check", () => release("3.4.0"));
    renderCheck();
    await screen.findByText("Update v3.4.0 available");
    expect(screen.getByText("Faster playback")).toBeInTheDocument();

    fake.handle("plugin:updater|check", () => release("3.5.0"));
    await act(async () => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    await act(async () => {});
    expect(useUpdateStore.getState().availableUpdate?.version).toBe("3.5.0");
    expect(calls("plugin:updater|check")).toHaveLength(2);
    expect(screen.getAllByText(/^Update v3\.\d\.0 available$/)).toHaveLength(1);
  });

  it("skips a check that is due while the previous one still runs, and fails silently", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let fail: (reason: unknown) => void = () => {};
    fake.handle("plugin:updater|check", () => new Promise((_, reject) => (fail = reject)));
    renderCheck();
    await act(async () => {});
    expect(calls("plugin:updater|check")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(calls("plugin:updater|check")).toHaveLength(1);
    await act(async () => fail("Could not fetch a valid release JSON from the remote"));
    act(() => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(calls("plugin:updater|check")).toHaveLength(2);
    expect(screen.queryByText(/Could not/)).toBeNull();
    expect(useUpdateStore.getState().availableUpdate).toBeNull();
  });

  it("without notes says the default text", async () => {
    fake.handle("plugin:updater|check", () => release("3.4.0", null));
    renderCheck();
    await screen.findByText("A new version of Quorvanel is ready to install.");
  });

  it("signed in, the notice leads to the settings", async () => {
    useAuthStore
      .getState()
      .setUser({ id: "u1", email: "a@b.test", created_at: "2026-01-01T00:00:00Z" });
    fake.handle("plugin:updater|check", () => release("3.4.0"));
    renderCheck();
    fireEvent.click(await screen.findByRole("button", { name: "View in Settings" }));
    expect(window.location.hash).toBe("#/settings");
    expect(calls("plugin:updater|download_and_install")).toHaveLength(0);
  });

  it("before sign-in, the notice installs and restarts", async () => {
    fake.handle("plugin:updater|check", () => release("3.4.0"));
    renderCheck();
    fireEvent.click(await screen.findByRole("button", { name: "Install now" }));
    await screen.findByText("Update installed, restarting...");
    expect(calls("plugin:updater|download_and_install").map((c) => c.args)).toEqual([
      { version: "3.4.0" },
    ]);
    await waitFor(() => expect(calls("plugin:process|restart")).toHaveLength(1));
  });
});

describe("the notice at start", () => {
  const user = { id: "u1", email: "a@b.test", created_at: "2026-01-01T00:00:00Z" };
  // The check can answer before the kept sign-in is restored; the notice waits for it, and
  // its button does what its label says even when the sign-in changes after.
  it.each([
    ["a kept account restored", "View in Settings", true],
    ["no account kept", "Install now", false],
  ])("with %s says %s and does it", async (_n, label, restored) => {
    useAuthStore.setState({ user: null, isLoggedIn: false, known: false });
    fake.handle("plugin:updater|check", () => release("3.4.0"));
    renderCheck();
    await waitFor(() => expect(useUpdateStore.getState().availableUpdate).not.toBeNull());
    expect(screen.queryByText("Update v3.4.0 available")).toBeNull();
    act(() => {
      if (restored) useAuthStore.getState().setUser(user);
      else useAuthStore.getState().setKnown();
    });
    const button = await screen.findByRole("button", { name: label });
    act(() => {
      if (restored) useAuthStore.getState().logout();
      else useAuthStore.getState().setUser(user);
    });
    fireEvent.click(button);
    if (restored) {
      expect(window.location.hash).toBe("#/settings");
      expect(calls("plugin:updater|download_and_install")).toHaveLength(0);
    } else {
      await screen.findByText("Update installed, restarting...");
      expect(window.location.hash).not.toBe("#/settings");
    }
  });
});

describe("the install", () => {
  it("turns its toast into the failure with the core's reason, and restarts nothing", async () => {
    let finish: (reason: unknown) => void = () => {};
    fake.handle("plugin:updater|check", () => release("3.4.0"));
    fake.handle(
      "plugin:updater|download_and_install",
      () => new Promise((_, reject) => (finish = reject)),
    );
    renderCheck();
    fireEvent.click(await screen.findByRole("button", { name: "Install now" }));
    await screen.findByText("Downloading update...");
    await act(async () => finish("the signature does not match the package"));
    await screen.findByText("Update failed");
    expect(screen.getByText("the signature does not match the package")).toBeInTheDocument();
    expect(screen.queryByText("Downloading update...")).toBeNull();
    expect(calls("plugin:process|restart")).toHaveLength(0);
  });
});

describe("an install whose restart fails", () => {
  it("says the update is installed and offers the restart, not the same install again", async () => {
    let restarts = 0;
    fake.handle("plugin:process|restart", () => {
      restarts += 1;
      if (restarts === 1) return Promise.reject("the session refused the restart");
      return null;
    });
    useUpdateStore.getState().setAvailableUpdate({
      ...release("3.4.0"),
      downloadAndInstall: async () => {
        await fake.invoke("plugin:updater|download_and_install", { version: "3.4.0" });
      },
    });
    renderRoute("/settings");
    fireEvent.click(await screen.findByRole("button", { name: "Update to v3.4.0" }));
    expect(
      await screen.findByText("Update installed: restart Quorvanel to finish"),
    ).toBeInTheDocument();
    expect(screen.getByText("the session refused the restart")).toBeInTheDocument();
    expect(screen.queryByText("Update failed")).toBeNull();
    const again = await screen.findAllByRole("button", { name: "Restart to finish the update" });
    expect(again).toHaveLength(2);
    fireEvent.click(again[0]!);
    await waitFor(() => expect(restarts).toBe(2));
    expect(calls("plugin:updater|download_and_install")).toHaveLength(1);
  });

  it("the palette's check offers the restart for the version already installed", async () => {
    useUpdateStore.setState({ installedVersion: "3.4.0" });
    fake.handle("plugin:updater|check", () => release("3.4.0"));
    render(<ToastHost />);
    await act(() => checkForUpdatesFromPalette());
    expect(
      await screen.findByText("Update v3.4.0 is installed: restart Quorvanel to use it"),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Restart now" }));
    await waitFor(() => expect(calls("plugin:process|restart")).toHaveLength(1));
    expect(calls("plugin:updater|download_and_install")).toHaveLength(0);
  });
});

describe("the settings page", () => {
  const checkButton = () => screen.findByRole("button", { name: "Check for updates" });

  it("says Checking... then Up to date for 3 s", async () => {
    let answer: (v: UpdateInfo | null) => void = () => {};
    fake.handle("plugin:updater|check", () => new Promise((resolve) => (answer = resolve)));
    renderRoute("/settings");
    // The start's own check (App) is not mounted here: only the button asks.
    fireEvent.click(await checkButton());
    await screen.findByRole("button", { name: "Checking..." });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => answer(null));
    expect(screen.getByRole("button", { name: "Up to date" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(UP_TO_DATE_MS - 1));
    expect(screen.getByRole("button", { name: "Up to date" })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeInTheDocument();
  });

  it("with an update found shows the banner and the update button, which installs", async () => {
    fake.handle("plugin:updater|check", () => release("3.4.0", "Line one\nLine two"));
    let finish: () => void = () => {};
    fake.handle(
      "plugin:updater|download_and_install",
      () => new Promise<null>((r) => (finish = () => r(null))),
    );
    renderRoute("/settings");
    fireEvent.click(await checkButton());
    await screen.findByText("Quorvanel v3.4.0 is available");
    expect(screen.getByTestId("update-banner")).toHaveTextContent("Line one");
    fireEvent.click(screen.getByRole("button", { name: "Update to v3.4.0" }));
    // Both places show the install running.
    await waitFor(() =>
      expect(screen.getAllByRole("button", { name: "Installing..." })).toHaveLength(1),
    );
    await act(async () => finish());
    await waitFor(() => expect(calls("plugin:process|restart")).toHaveLength(1));
  });

  it("shows no notes line for an update without notes", async () => {
    useUpdateStore
      .getState()
      .setAvailableUpdate({ ...release("3.4.0", null), downloadAndInstall: async () => {} });
    renderRoute("/settings");
    const banner = await screen.findByTestId("update-banner");
    expect(banner.querySelector("p")).toBeNull();
    expect(screen.getByRole("button", { name: "Install & Restart" })).toBeEnabled();
  });

  it.each([
    // A build without a signing key takes no updates: told plainly, not flagged as a fault.
    [
      "Updates are not configured for this build",
      "Updates are not configured for this build",
      "info",
    ],
    ["", "Could not check for updates", "error"],
    ["Network unreachable", "Network unreachable", "error"],
  ])("a failed check %j shows %j as %s", async (reason, shown, kind) => {
    fake.handle("plugin:updater|check", () => Promise.reject(reason));
    renderRoute("/settings");
    fireEvent.click(await checkButton());
    const text = await screen.findByText(shown);
    expect(text.closest("[data-sonner-toast]")).toHaveAttribute("data-type", kind);
    expect(await checkButton()).toBeEnabled();
  });
});

describe("the palette's check", () => {
  function renderToasts() {
    render(<ToastHost />);
  }

  it("says it checks, then that this is the latest version", async () => {
    let answer: (v: UpdateInfo | null) => void = () => {};
    fake.handle("plugin:updater|check", () => new Promise((resolve) => (answer = resolve)));
    renderToasts();
    const done = checkForUpdatesFromPalette();
    await screen.findByText("Checking for updates...");
    await act(async () => answer(null));
    await done;
    await screen.findByText("You're on the latest version");
    expect(screen.queryByText("Checking for updates...")).toBeNull();
  });

  it("offers Install & Restart without storing the update", async () => {
    fake.handle("plugin:updater|check", () => release("3.4.0", null));
    renderToasts();
    await checkForUpdatesFromPalette();
    await screen.findByText("Update v3.4.0 available");
    expect(screen.getByText("A new version of Quorvanel is ready to install.")).toBeInTheDocument();
    expect(useUpdateStore.getState().availableUpdate).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Install & Restart" }));
    await waitFor(() => expect(calls("plugin:process|restart")).toHaveLength(1));
  });

  it.each([
    [
      "The configured updater endpoint must use a secure protocol like `https`.",
      "The configured updater endpoint must use a secure protocol like `https`.",
    ],
    ["", "Could not check for updates"],
  ])("a failure %j shows %j", async (reason, shown) => {
    fake.handle("plugin:updater|check", () => Promise.reject(reason));
    renderToasts();
    await checkForUpdatesFromPalette();
    const text = await screen.findByText(shown);
    expect(text.closest("[data-sonner-toast]")).toHaveAttribute("data-type", "error");
  });

  it("tells a build without updates as information", async () => {
    fake.handle("plugin:updater|check", () =>
      Promise.reject("Updates are not configured for this build"),
    );
    renderToasts();
    await checkForUpdatesFromPalette();
    const text = await screen.findByText("Updates are not configured for this build");
    expect(text.closest("[data-sonner-toast]")).toHaveAttribute("data-type", "info");
  });
});
