import { describe, expect, it, vi } from "vitest";
import { apiClient } from "@/api/client";
import { queryClient } from "@/api/queryClient";
import { useFakeBridge } from "@/bridge";
import { useAuthStore } from "./authStore";
import { signOut } from "./signOut";

describe("sign-out", () => {
  it.each([
    [
      "everything answers",
      [] as string[],
      ["clear_auth_token", "stop_all_scripts", "stop_all_macros", "check_local_service"],
    ],
    [
      "the scripts cannot be stopped",
      ["stop_all_scripts"],
      ["clear_auth_token", "stop_all_scripts", "stop_all_macros", "check_local_service"],
    ],
    [
      "neither stop is answered",
      ["stop_all_scripts", "stop_all_macros"],
      ["clear_auth_token", "stop_all_scripts", "stop_all_macros", "check_local_service"],
    ],
    [
      "the token cannot be cleared",
      ["clear_auth_token"],
      ["clear_auth_token", "stop_all_scripts", "stop_all_macros", "check_local_service"],
    ],
  ])("when %s: the cache, the token and the user go", async (_name, failing, sent) => {
    const bridge = useFakeBridge();
    for (const c of failing)
      bridge.handle(c as "stop_all_scripts", () => Promise.reject("refused"));
    queryClient.setQueryData(["macros"], [{ id: "previous account's macro" }]);
    apiClient.setToken("t");
    useAuthStore.getState().setUser({ id: "u", email: "a@b.c", created_at: "" });
    const navigate = vi.fn();
    const fetched = vi
      .spyOn(globalThis, "fetch")
      .mockResolvedValue(new Response(null, { status: 204 }));

    await signOut(navigate);

    // The service is asked to end the token, with the token, once the core vouched for it.
    expect(fetched).toHaveBeenCalledTimes(1);
    const [url, init] = fetched.mock.calls[0]!;
    expect(String(url)).toMatch(/\/auth\/logout$/);
    expect(init).toMatchObject({ method: "POST", headers: { Authorization: "Bearer t" } });
    fetched.mockRestore();

    expect(bridge.commands()).toEqual(sent);
    expect(queryClient.getQueryData(["macros"])).toBeUndefined();
    expect(apiClient.hasToken).toBe(false);
    expect(useAuthStore.getState()).toMatchObject({ user: null, isLoggedIn: false });
    expect(navigate).toHaveBeenCalledWith("/login");
  });
});

describe("sign-out without the service", () => {
  it("still drops the token and the user when the service cannot be reached", async () => {
    useFakeBridge();
    apiClient.setToken("t");
    useAuthStore.getState().setUser({ id: "u", email: "a@b.c", created_at: "" });
    const fetched = vi
      .spyOn(globalThis, "fetch")
      .mockRejectedValue(new TypeError("Failed to fetch"));
    const navigate = vi.fn();

    await signOut(navigate);

    expect(fetched).toHaveBeenCalled();
    expect(apiClient.hasToken).toBe(false);
    expect(useAuthStore.getState().user).toBeNull();
    expect(navigate).toHaveBeenCalledWith("/login");
    fetched.mockRestore();
  });
});
