import { act, waitFor } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { apiClient, type ProfileRecord } from "@/api/client";
import { setRecordsService } from "@/api/records";
import { useFakeBridge } from "@/bridge";
import { makeService } from "@/test/fakeProfilesService";
import { renderRoute } from "@/test/renderRoute";

// The marketplace's code arrives when the test says, as a chunk on a busy machine would.
const chunk = vi.hoisted(() => {
  let open = () => {};
  const loaded = new Promise<void>((resolve) => (open = resolve));
  return { loaded, open: () => open() };
});
vi.mock("@/features/marketplace/MarketplacePage", async (original) => {
  await chunk.loaded;
  return original();
});

beforeEach(() => {
  useFakeBridge();
  vi.spyOn(apiClient, "getMarketplaceItems").mockResolvedValue({
    items: [],
    page: 1,
    pageSize: 24,
    total: 0,
  } as never);
});

it("the profile list arriving while another page loads leaves the user on that page", async () => {
  const global: ProfileRecord = { id: "g", name: "Global", file_path: "", mappings: [] };
  let answer = (_: ProfileRecord[]) => {};
  const service = makeService([global], []);
  service.getProfiles.mockImplementation(
    () => new Promise<ProfileRecord[]>((resolve) => (answer = resolve)),
  );
  setRecordsService(service);
  const { router, queryClient } = renderRoute("/macros");
  await waitFor(() => expect(service.getProfiles).toHaveBeenCalled(), { timeout: 5000 });

  await act(async () => void router.navigate("/marketplace"));
  await waitFor(() => expect(router.state.navigation.state).toBe("loading"));
  await act(async () => answer([global]));
  await waitFor(() => expect(queryClient.getQueryData(["profiles"])).toEqual([global]));
  await act(async () => {});

  await act(async () => {
    chunk.open();
    // The page's code is read and compiled now: seconds on a busy machine.
    await vi.waitFor(() => expect(router.state.navigation.state).toBe("idle"), {
      timeout: 10_000,
    });
  });
  expect(router.state.location.pathname).toBe("/marketplace");
});
