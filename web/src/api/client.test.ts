import { describe, expect, it, vi } from "vitest";
import { useFakeBridge } from "@/bridge";
import {
  ApiClient,
  ApiError,
  checkServiceWithCore,
  errorMessage,
  isLoopbackUrl,
  readPagination,
} from "./client";
import {
  getServerUrl,
  launcherServiceUrl,
  loadServerId,
  SERVER_KEY,
  SERVER_OPTIONS,
  serverAtIndex,
} from "./servers";

function answer(status: number, body = "", headers: Record<string, string> = {}) {
  const fetchMock = vi.fn(
    async () => new Response(status === 204 ? null : body, { status, headers }),
  );
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

describe("error messages", () => {
  it.each([
    [
      "the first detail",
      422,
      '{"errors":[{"detail":"name is required"},{"detail":"second"}]}',
      "name is required",
    ],
    ["an empty body", 502, "", "Request failed (502)"],
    ["an empty detail", 422, '{"errors":[{"detail":""}]}', "Request failed (422)"],
    ["a detail that is no text", 400, '{"errors":[{"detail":5}]}', "Request failed (400)"],
    ["no entries", 404, '{"errors":[]}', "Request failed (404)"],
    ["no JSON", 500, "<html>oops</html>", "Request failed (500)"],
    ["JSON null", 500, "null", "Request failed (500)"],
  ])("%s", (_name, status, body, message) => {
    expect(errorMessage(status, body)).toBe(message);
  });

  it("a failed call rejects with an ApiError of its status", async () => {
    answer(422, '{"errors":[{"detail":"bad"}]}');
    const err = await new ApiClient("http://s").getMacros().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ name: "ApiError", status: 422, detail: "bad", message: "bad" });
  });
});

describe("requests", () => {
  it("a 204 resolves with nothing", async () => {
    answer(204);
    await expect(new ApiClient("http://s").deleteMacro("m1")).resolves.toBeUndefined();
  });

  it("a 2xx answer that is not JSON rejects", async () => {
    answer(200, "not json");
    await expect(new ApiClient("http://s").getMe()).rejects.toThrow();
  });

  it("sends the token only while one is held", async () => {
    const fetchMock = answer(200, "[]");
    const api = new ApiClient("http://s/");
    await api.getProfiles();
    api.setToken("t1");
    await api.getProfiles();
    api.setToken(null);
    await api.getProfiles();
    const auth = fetchMock.mock.calls.map(
      (c) => (c as unknown as [string, RequestInit])[1].headers as Record<string, string>,
    );
    expect(auth.map((h) => h.Authorization)).toEqual([undefined, "Bearer t1", undefined]);
    expect(auth.every((h) => h["Content-Type"] === "application/json")).toBe(true);
    expect((fetchMock.mock.calls[0] as unknown as [string])[0]).toBe("http://s/profiles");
  });

  it("an update sends the whole record to its own address", async () => {
    const fetchMock = answer(200, "{}");
    await new ApiClient("http://s").updateMacro({ id: "m1", name: "x", created_at: "t" });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect([url, init.method, init.body]).toEqual([
      "http://s/macros/m1",
      "PATCH",
      '{"id":"m1","name":"x","created_at":"t"}',
    ]);
  });

  it("the sign-in calls go to the given server without a token and encode the query", async () => {
    const fetchMock = answer(404, "not approved");
    const api = new ApiClient("http://other");
    api.setToken("secret");
    await expect(api.pollLogin("http://s", "a b", "x&y")).rejects.toThrow(
      "Failed to poll login: 404 not approved",
    );
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://s/auth/poll-login?attempt_id=a+b&poll_secret=x%26y");
    expect((init.headers as Record<string, string>).Authorization).toBeUndefined();
  });
});

describe("paging", () => {
  it.each([
    ["no headers", {}, { current_page: 1, page_items: 20, total_pages: 1, total_count: 0 }],
    [
      "all headers",
      { "Current-Page": "2", "Page-Items": "10", "Total-Pages": "5", "Total-Count": "47" },
      { current_page: 2, page_items: 10, total_pages: 5, total_count: 47 },
    ],
    [
      "unreadable numbers",
      { "Current-Page": "x", "Total-Count": "" },
      { current_page: 1, page_items: 20, total_pages: 1, total_count: 0 },
    ],
  ])("%s", (_name, headers, expected) => {
    expect(readPagination(new Headers(headers), 20)).toEqual(expected);
  });
});

describe("server choice", () => {
  it.each([
    [null, "dev"],
    ["dev", "dev"],
    ["staging", "staging"],
    ["production", "production"],
    ["Production", "dev"],
    [" dev", "dev"],
    ["", "dev"],
  ])("stored %j selects %s", (stored, id) => {
    if (stored !== null) window.localStorage.setItem(SERVER_KEY, stored);
    expect(loadServerId()).toBe(id);
  });

  it.each([
    ["?local_service=http%3A%2F%2F127.0.0.1%3A8790", "http://127.0.0.1:8790"],
    ["?local_service=http://localhost:8788/", "http://localhost:8788"],
    ["?local_service=http://[::1]:9000", "http://[::1]:9000"],
    ["?local_service=https%3A%2F%2F127.0.0.1%3A8790", "https://127.0.0.1:8790"],
    ["?local_service=https://localhost:8443/", "https://localhost:8443"],
    ["?local_service=https://cloud.quorvanel.app:443", null],
    ["?local_service=ftp://127.0.0.1:8790", null],
    ["?local_service=http://evil.example:8787", null],
    ["?local_service=http://127.0.0.1:8790/path", null],
    ["?local_service=http://127.0.0.1:8790@evil.example", null],
    ["?local_service=http://127.0.0.1:70000", null],
    ["?local_service=http://127.0.0.1:0", null],
    ["", null],
  ])("the launcher's address in %j is %j", (search, url) => {
    expect(launcherServiceUrl(search)).toBe(url);
  });

  it("our local service is the first and default entry", () => {
    expect(SERVER_OPTIONS[0]).toMatchObject({ id: "dev", label: "Local Dev" });
    expect(getServerUrl("dev")).toBe("http://127.0.0.1:8787");
  });

  it.each([
    [0, "dev"],
    [2, "production"],
    [3, null],
    [-1, null],
    [1.5, null],
    [null, null],
  ])("the core's index %j is %s", (index, id) => {
    expect(serverAtIndex(index)).toBe(id);
  });
});

describe("services on this machine", () => {
  it.each([
    ["http://127.0.0.1:8787", true],
    ["http://localhost:8787/me", true],
    ["http://LOCALHOST", true],
    ["http://127.8.9.10", true],
    ["http://[::1]:9000", true],
    ["https://api.quorvanel.example", false],
    ["http://127.0.0.1.example", false],
    ["http://10.0.0.1:8787", false],
    ["not a url", false],
  ])("%s is on this machine: %s", (url, loopback) => {
    expect(isLoopbackUrl(url)).toBe(loopback);
  });

  it("a service the core refuses is sent nothing, the token least of all", async () => {
    const fetchMock = answer(200, '{"status":"complete","token":"t"}');
    const check = vi.fn(async (url: string) => {
      throw new Error(`refused ${url}`);
    });
    const api = new ApiClient("http://127.0.0.1:8787", check);
    api.setToken("secret");
    const calls = [
      () => api.getMe(),
      () => api.getScripts(),
      () => api.startLogin("http://127.0.0.1:8787"),
      () => api.pollLogin("http://127.0.0.1:8787", "a", "p"),
      () => api.getMarketplaceItems(1),
    ];
    for (const call of calls)
      await expect(call()).rejects.toThrow(/^refused http:\/\/127\.0\.0\.1:8787\//);
    expect(check).toHaveBeenCalledTimes(calls.length);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("the core is asked about a service on this machine, never about a remote one", async () => {
    const bridge = useFakeBridge();
    await checkServiceWithCore("https://api.quorvanel.example/me");
    expect(bridge.calls).toEqual([]);
    await checkServiceWithCore("http://127.0.0.1:8787/me");
    expect(bridge.calls).toEqual([
      { command: "check_local_service", args: { url: "http://127.0.0.1:8787/me" } },
    ]);
    bridge.handle("check_local_service", () => {
      throw "The service at 127.0.0.1:8787 belongs to another user";
    });
    await expect(checkServiceWithCore("http://127.0.0.1:8787/me")).rejects.toThrow(
      "The service at 127.0.0.1:8787 belongs to another user",
    );
  });
});
