import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "./client";
import {
  PROBE_INTERVAL_MS,
  ServiceUnreachableError,
  isUnreachable,
  onServiceReturn,
  resetServiceStatus,
  retryService,
  setServiceProbe,
  useServiceStatus,
} from "./serviceStatus";

const reachable = () => useServiceStatus.getState().reachable;
const refused = () => Promise.reject(new TypeError("Failed to fetch"));
const answered = (status: number) => () =>
  Promise.resolve(new Response(status === 204 ? null : "{}", { status }));

let fetchMock: ReturnType<typeof vi.fn<typeof fetch>>;
let returned: ReturnType<typeof vi.fn<() => unknown>>;
const client = new ApiClient("http://service.test", async () => {});

beforeEach(() => {
  vi.useFakeTimers();
  fetchMock = vi.fn<typeof fetch>();
  vi.stubGlobal("fetch", fetchMock);
  returned = vi.fn<() => unknown>();
  onServiceReturn(returned);
  setServiceProbe(() => client.getMe());
  resetServiceStatus();
});

afterEach(() => {
  resetServiceStatus();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the service's reachability", () => {
  it("a call without an answer fails as unreachable and puts the interface offline", async () => {
    fetchMock.mockImplementation(refused);
    const failure = await client.getMacros().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ServiceUnreachableError);
    expect(isUnreachable(failure)).toBe(true);
    expect((failure as Error).message).toBe("Cannot reach the service at http://service.test");
    expect(reachable()).toBe(false);
  });

  it.each([
    ["an error status", 500],
    ["a refused token", 401],
    ["an empty answer", 204],
  ])("%s is an answer: the service is there", async (_, status) => {
    fetchMock.mockImplementation(refused);
    await client.getMacros().catch(() => {});
    fetchMock.mockImplementation(answered(status));
    await client.getMacros().catch(() => {});
    expect(reachable()).toBe(true);
    expect(returned).toHaveBeenCalledTimes(1);
  });

  it("an aborted call says nothing about the service", async () => {
    const abort = new AbortController();
    abort.abort();
    fetchMock.mockImplementation(() => Promise.reject(new DOMException("aborted", "AbortError")));
    await client.stream("/ai/script-chat", {}, abort.signal).catch(() => {});
    expect(reachable()).toBe(true);
  });

  it("asks again on its own every interval until it answers, then reads the pages anew", async () => {
    fetchMock.mockImplementation(refused);
    await client.getMacros().catch(() => {});
    expect(fetchMock).toHaveBeenCalledTimes(1);

    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(fetchMock.mock.lastCall?.[0]).toBe("http://service.test/me");
    expect(reachable()).toBe(false);
    expect(returned).not.toHaveBeenCalled();

    fetchMock.mockImplementation(answered(200));
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    expect(reachable()).toBe(true);
    expect(returned).toHaveBeenCalledTimes(1);
    // Back: no more probes.
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS * 3);
    expect(fetchMock).toHaveBeenCalledTimes(3);
  });

  it("a retry asks at once, and only one probe is out at a time", async () => {
    fetchMock.mockImplementation(refused);
    await client.getMacros().catch(() => {});
    let answer: (r: Response) => void = () => {};
    fetchMock.mockImplementation(() => new Promise<Response>((r) => (answer = r)));
    const first = retryService();
    const second = retryService();
    expect(useServiceStatus.getState().probing).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    answer(new Response("{}", { status: 200 }));
    await Promise.all([first, second]);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(reachable()).toBe(true);
    expect(useServiceStatus.getState().probing).toBe(false);
  });
});
