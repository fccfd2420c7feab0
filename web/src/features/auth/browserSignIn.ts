// One browser sign-in attempt: start it, open the approval page, poll until the service hands
// over a token, store it with the core and read the user.
import { apiClient, type ApiClient, type UserRecord } from "@/api/client";
import { invoke } from "@/bridge";
import { isUnreachable } from "@/components/LoadProblem";

export const POLL_INTERVAL_MS = 2000;
export const GIVE_UP_MS = 300_000;

export type SignInOutcome =
  | { kind: "signedIn"; user: UserRecord }
  | { kind: "failed"; message: string }
  | { kind: "timedOut" }
  | { kind: "startFailed"; message: string; unreachable: boolean };

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** A poll failure that only means "not approved yet". */
export const isNotYet = (message: string) =>
  message.includes("404") || message.toLowerCase().includes("not found");

/** The attempt's code as the service gave it, when it is a short code a person can compare. */
export const shownCode = (code: unknown): string | null =>
  typeof code === "string" && /^[A-Z0-9-]{4,16}$/.test(code) ? code : null;

/**
 * Runs one attempt; `onEnd` is called exactly once, unless the attempt is cancelled first.
 * `onCode` gets the attempt's short code, which the approval page shows too, so the person
 * approving sees that it is this window's attempt.
 * When the approval page cannot be opened (no program for web links), `onLinkShown` gets
 * its address and the reason, and the attempt goes on waiting for the approval made there.
 * Polls are not serialised, so several may be in flight: the first complete answer wins and
 * every later answer, or failure, is ignored.
 */
export function startBrowserSignIn(
  serverUrl: string,
  onEnd: (outcome: SignInOutcome) => void,
  api: ApiClient = apiClient,
  onLinkShown: (link: string, reason: string) => void = () => {},
  onCode: (code: string) => void = () => {},
): { cancel: () => void } {
  let ended = false;
  // Set by the first complete answer, before any wait, so an overlapping answer cannot
  // complete the attempt a second time.
  let claimed = false;
  let interval: ReturnType<typeof setInterval> | undefined;
  let giveUp: ReturnType<typeof setTimeout> | undefined;

  const stop = () => {
    clearInterval(interval);
    clearTimeout(giveUp);
  };
  const end = (outcome: SignInOutcome) => {
    if (ended) return;
    ended = true;
    stop();
    onEnd(outcome);
  };

  const complete = async (token: string) => {
    try {
      await invoke("save_auth_token", { token });
      api.setToken(token);
      end({ kind: "signedIn", user: await api.getMe() });
    } catch (err) {
      api.setToken(null);
      console.error("[auth] Polling failed:", messageOf(err));
      end({ kind: "failed", message: messageOf(err) });
    }
  };

  const run = async () => {
    let attempt;
    try {
      attempt = await api.startLogin(serverUrl);
    } catch (err) {
      end({ kind: "startFailed", message: messageOf(err), unreachable: isUnreachable(err) });
      return;
    }
    if (ended) return;
    const code = shownCode(attempt.code);
    if (code !== null) onCode(code);
    // The poll secret stays out of the link: whoever sees the page cannot take the token.
    const link = `${serverUrl}/auth/desktop-login?attempt_id=${encodeURIComponent(attempt.attempt_id)}`;
    try {
      await invoke("plugin:shell|open", { path: link });
    } catch (err) {
      if (ended) return;
      onLinkShown(link, messageOf(err));
    }
    if (ended) return;
    const { attempt_id, poll_secret } = attempt;
    giveUp = setTimeout(() => end({ kind: "timedOut" }), GIVE_UP_MS);
    interval = setInterval(() => {
      api.pollLogin(serverUrl, attempt_id, poll_secret).then(
        (answer) => {
          if (ended || claimed || answer.status !== "complete" || !answer.token) return;
          claimed = true;
          stop();
          void complete(answer.token);
        },
        (err: unknown) => {
          if (ended || claimed) return;
          const message = messageOf(err);
          if (isNotYet(message)) return;
          console.error("[auth] Polling failed:", message);
          end({ kind: "failed", message });
        },
      );
    }, POLL_INTERVAL_MS);
  };

  void run();
  return {
    cancel: () => {
      ended = true;
      stop();
    },
  };
}
