import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { apiClient } from "@/api/client";
import { getServerUrl, SERVER_KEY } from "@/api/servers";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import { useAuthStore } from "@/features/auth/authStore";
import { setRecordsService } from "@/api/records";
import { useAppStore } from "@/stores/app";
import { makeService } from "@/test/fakeProfilesService";
import { renderRoute } from "@/test/renderRoute";

let fake: FakeBridge;

beforeEach(() => {
  fake = useFakeBridge();
  setRecordsService(makeService([{ id: "g", name: "Default", file_path: null, mappings: [] }]));
});

async function openAccount() {
  const view = renderRoute("/macros/g");
  fireEvent.click(await screen.findByRole("button", { name: "Account" }));
  return { ...view, menu: await screen.findByRole("dialog", { name: "Account" }) };
}

describe("the rail's account area", () => {
  it("shows the same initials as the settings page's avatar", async () => {
    const view = renderRoute("/settings");
    const settings = await screen.findByTestId("avatar-initials");
    const rail = await screen.findByTestId("account-initials");
    expect(rail.textContent).toHaveLength(2);
    expect(rail.textContent).toBe(settings.textContent);
    view.unmount();
  });

  it("shows who is signed in and signs out: both stops sent, then the sign-in page", async () => {
    fake.handle("stop_all_scripts", () => Promise.reject("refused"));
    const { menu, router } = await openAccount();
    expect(menu).toHaveTextContent("user@example.test");
    fireEvent.click(within(menu).getByRole("button", { name: "Sign out" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/login"));
    expect(fake.commands()).toEqual(
      expect.arrayContaining(["clear_auth_token", "stop_all_scripts", "stop_all_macros"]),
    );
    expect(useAuthStore.getState().user).toBeNull();
  });

  it("offers the servers; choosing another signs out and switches to it", async () => {
    const { menu, router } = await openAccount();
    const current = useAppStore.getState().serverId;
    expect(within(menu).getByRole("radio", { checked: true })).toHaveAccessibleName(
      { dev: "Local Dev", staging: "Staging", production: "Production" }[current],
    );
    const other = current === "staging" ? "Production" : "Staging";
    fireEvent.click(within(menu).getByRole("radio", { name: other }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/login"));
    const id = other === "Staging" ? "staging" : "production";
    expect(window.localStorage.getItem(SERVER_KEY)).toBe(id);
    expect(useAppStore.getState().serverId).toBe(id);
    expect(apiClient.baseUrl).toBe(getServerUrl(id));
    expect(fake.commands()).toContain("stop_all_macros");
  });
});
