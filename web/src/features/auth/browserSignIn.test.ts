import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClient, type PollAnswer, type UserRecord } from "@/api/client";
import { useFakeBridge } from "@/bridge";
import type { FakeBridge } from "@/bridge/fake";
import {
  GIVE_UP_MS,
  POLL_INTERVAL_MS,
  startBrowserSignIn,
  type SignInOutcome,
} from "./browserSignIn";

const USER: UserRecord = { id: "u1", email: "a@b.c", created_at: "2026-01-01T00:00:00Z" };

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = useFakeBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

/** A client whose polls the test answers one by one, in any order. */
function scriptedApi() {
  const api = new ApiClient("http://s");
  const polls: { resolve: (a: PollAnswer) => void; reject: (e: Error) => void }[] = [];
  vi.spyOn(api, "startLogin").mockResolvedValue({ attempt_id: "att 1", poll_secret: "sec" });
  vi.spyOn(api, "pollLogin").mockImplementation(
    () => new Promise<PollAnswer>((resolve, reject) => polls.push({ resolve, reject })),
  );
  const getMe = vi.spyOn(api, "getMe").mockResolvedValue(USER);
  return { api, polls, getMe };
}

async function begin(api: ApiClient) {
  const outcomes: SignInOutcome[] = [];
  const handle = startBrowserSignIn("http://s", (o) => outcomes.push(o), api);
  await vi.advanceTimersByTimeAsync(0);
  return { outcomes, handle };
}

describe("browser sign-in", () => {
  it("opens the approval page of the attempt", async () => {
    const { api } = scriptedApi();
    await begin(api);
    expect(bridge.calls[0]).toEqual({
      command: "plugin:shell|open",
      args: { path: "http://s/auth/desktop-login?attempt_id=att%201" },
    });
  });

  it("overlapping polls complete once: the first complete answer wins", async () => {
    const { api, polls, getMe } = scriptedApi();
    const { outcomes } = await begin(api);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(3);
    polls[1]!.resolve({ status: "complete", token: "first" });
    polls[0]!.resolve({ status: "complete", token: "second" });
    polls[2]!.reject(new Error("Failed to poll login: 500 boom"));
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(3);
    expect(bridge.calls.filter((c) => c.command === "save_auth_token")).toEqual([
      { command: "save_auth_token", args: { token: "first" } },
    ]);
    expect(getMe).toHaveBeenCalledTimes(1);
    expect(outcomes).toEqual([{ kind: "signedIn", user: USER }]);
    expect(api.hasToken).toBe(true);
  });

  it.each([
    ["a 404", "Failed to poll login: 404 not approved"],
    ["a not-found text", "Attempt Not Found"],
  ])("%s keeps polling; a pending answer too", async (_name, message) => {
    const { api, polls } = scriptedApi();
    const { outcomes } = await begin(api);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    polls[0]!.reject(new Error(message));
    polls[1]!.resolve({ status: "pending" });
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(outcomes).toEqual([]);
    expect(polls).toHaveLength(3);
  });

  it("another failure ends the attempt", async () => {
    const { api, polls } = scriptedApi();
    const { outcomes } = await begin(api);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    polls[0]!.reject(new Error("Failed to poll login: 500 boom"));
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(outcomes).toEqual([{ kind: "failed", message: "Failed to poll login: 500 boom" }]);
    expect(polls).toHaveLength(1);
  });

  it("gives up after 300,000 ms", async () => {
    const { api } = scriptedApi();
    const { outcomes } = await begin(api);
    await vi.advanceTimersByTimeAsync(GIVE_UP_MS - 1);
    expect(outcomes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcomes).toEqual([{ kind: "timedOut" }]);
  });

  it("a token the core cannot store leaves the user signed out", async () => {
    const { api, polls } = scriptedApi();
    bridge.handle("save_auth_token", () => {
      throw "secret store locked";
    });
    const { outcomes } = await begin(api);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    polls[0]!.resolve({ status: "complete", token: "t" });
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes).toEqual([{ kind: "failed", message: "secret store locked" }]);
    expect(api.hasToken).toBe(false);
  });

  it.each([
    ["a refusal", new Error("Failed to start login: 500 x"), false],
    ["no answer at all", new TypeError("Load failed"), true],
  ])("%s of the start is a start failure", async (_name, error, unreachable) => {
    const { api } = scriptedApi();
    vi.spyOn(api, "startLogin").mockRejectedValue(error);
    const { outcomes } = await begin(api);
    expect(outcomes).toEqual([{ kind: "startFailed", message: error.message, unreachable }]);
  });

  it("a link that cannot be opened is shown, and the approval made through it signs in", async () => {
    const { api, polls } = scriptedApi();
    bridge.handle("plugin:shell|open", () => Promise.reject("Operation not supported"));
    const outcomes: SignInOutcome[] = [];
    const shown: [string, string][] = [];
    startBrowserSignIn(
      "http://s",
      (o) => outcomes.push(o),
      api,
      (link, why) => shown.push([link, why]),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([
      ["http://s/auth/desktop-login?attempt_id=att%201", "Operation not supported"],
    ]);
    expect(shown[0]![0]).not.toContain("sec");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    polls[0]!.resolve({ status: "complete", token: "t" });
    await vi.advanceTimersByTimeAsync(0);
    expect(outcomes).toEqual([{ kind: "signedIn", user: USER }]);
  });

  it("a cancelled attempt polls no more and reports nothing", async () => {
    const { api, polls } = scriptedApi();
    const { outcomes, handle } = await begin(api);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    handle.cancel();
    polls[0]!.resolve({ status: "complete", token: "late" });
    await vi.advanceTimersByTimeAsync(GIVE_UP_MS);
    expect(polls).toHaveLength(1);
    expect(outcomes).toEqual([]);
    expect(bridge.commands()).not.toContain("save_auth_token");
  });
});
