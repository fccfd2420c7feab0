import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { Toaster } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "@/api/client";
import { routes } from "@/app/routes";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { TooltipProvider } from "@/components/ui/tooltip";
import { useAppStore } from "@/stores/app";
import { desktopName } from "./LoginPage";

let bridge: FakeBridge;
let serviceUp: boolean;
let attemptCode: unknown;

beforeEach(() => {
  bridge = useFakeBridge();
  apiClient.setToken(null);
  useAppStore.setState({ serverId: "dev" });
  serviceUp = true;
  attemptCode = undefined;
  vi.spyOn(globalThis, "fetch").mockImplementation(async (input) => {
    const url = String(input);
    if (!serviceUp) throw new TypeError("Load failed");
    if (url.endsWith("/identity"))
      return new Response(JSON.stringify({ service: "quorvanel-devservice", instance: "i" }));
    if (url.endsWith("/auth/start-login"))
      return new Response(
        JSON.stringify({ attempt_id: "a1", poll_secret: "s1", code: attemptCode }),
      );
    return new Response(JSON.stringify({ status: "pending" }));
  });
});
afterEach(() => vi.restoreAllMocks());

function renderLogin() {
  const router = createMemoryRouter(routes, { initialEntries: ["/login"] });
  render(
    <QueryClientProvider client={new QueryClient()}>
      <TooltipProvider>
        <RouterProvider router={router} />
        <Toaster />
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return router;
}

describe("login page", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "Linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macOS"],
  ])("the tagline names the desktop of %s", (agent, name) => {
    expect(desktopName(agent)).toBe(name);
  });

  it("a link the desktop cannot open is shown with Copy and Open, and the attempt waits", async () => {
    bridge.handle("plugin:shell|open", () => Promise.reject("Operation not supported"));
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderLogin();
    fireEvent.click(await screen.findByRole("button", { name: "Sign in with browser" }));
    const shown = await screen.findByTestId("sign-in-link");
    expect(shown).toHaveTextContent("Operation not supported");
    expect(shown).toHaveTextContent("/auth/desktop-login?attempt_id=a1");
    expect(shown).not.toHaveTextContent("s1");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() =>
      expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/attempt_id=a1$/)),
    );
    expect(await screen.findByRole("button", { name: "Copied" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Waiting for browser/ })).toBeDisabled();
  });

  it.each([
    ["the service's short code", "K7QM-2XPA", "K7QM-2XPA"],
    ["no code (an older service)", undefined, null],
    ["a text that is no short code", "<b>trust me</b>", null],
  ])("while waiting the window shows %s", async (_name, given, shown) => {
    attemptCode = given;
    renderLogin();
    fireEvent.click(await screen.findByRole("button", { name: "Sign in with browser" }));
    await screen.findByRole("button", { name: /Waiting for browser/ });
    if (shown === null) {
      await waitFor(() => expect(bridge.commands()).toContain("plugin:shell|open"));
      expect(screen.queryByTestId("sign-in-code")).toBeNull();
    } else {
      const box = await screen.findByTestId("sign-in-code");
      expect(box).toHaveTextContent("Allow the sign-in only if your browser shows this code:");
      expect(box).toHaveTextContent(shown);
    }
  });

  it("a stopped local service says so, and Retry finds it again and restores the sign-in", async () => {
    serviceUp = false;
    bridge.handle("get_auth_token", () => "kept-token");
    const router = renderLogin();
    expect(
      await screen.findByText(/^Cannot reach the local service at http:\/\/127\.0\.0\.1:8787$/),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Sign in with browser" })).toBeDisabled();
    serviceUp = true;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(router.state.location.pathname).not.toBe("/login"));
  });

  it("choosing the server already chosen keeps the sign-in; another asks first", async () => {
    renderLogin();
    fireEvent.click(await screen.findByRole("button", { name: "Local Dev" }));
    expect(bridge.commands()).not.toContain("clear_auth_token");
    fireEvent.click(screen.getByRole("button", { name: "Staging" }));
    expect(await screen.findByText("Switch to Staging?")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(useAppStore.getState().serverId).toBe("dev");
    expect(bridge.commands()).not.toContain("clear_auth_token");
    fireEvent.click(screen.getByRole("button", { name: "Staging" }));
    fireEvent.click(await screen.findByRole("button", { name: "Switch and sign out" }));
    expect(useAppStore.getState().serverId).toBe("staging");
    await waitFor(() => expect(bridge.commands()).toContain("clear_auth_token"));
  });
});

describe("an address no page answers", () => {
  it("says so inside the frame, with the rail still there", async () => {
    const { renderRoute } = await import("@/test/renderRoute");
    renderRoute("/no/such/page");
    expect(await screen.findByText("There is no page at /no/such/page.")).toBeInTheDocument();
    expect(screen.getAllByRole("link", { name: /Macros/ }).length).toBeGreaterThan(0);
    expect(screen.getByRole("navigation")).toBeInTheDocument();
  });
});

describe("the settings page", () => {
  it.each([
    [
      "in a private file",
      "/home/u/.config/dev.quorvanel.desktop/credentials/Quorvanel.credential",
      true,
    ],
    ["in the keyring", null, false],
  ])("says when the sign-in is kept %s", async (_name, file, shown) => {
    bridge.handle("get_auth_token_file", () => file);
    const { renderRoute } = await import("@/test/renderRoute");
    renderRoute("/settings");
    expect(await screen.findByRole("heading", { name: "Settings" })).toBeInTheDocument();
    await waitFor(() => expect(bridge.commands()).toContain("get_auth_token_file"));
    if (shown) expect(await screen.findByTestId("token-file-notice")).toHaveTextContent(file!);
    else expect(screen.queryByTestId("token-file-notice")).toBeNull();
  });
});
