// The sign-in routes: start an attempt, approve it in the browser, hand the token to the poll,
// and sign out. Who may approve what:
// - an attempt started by a local account is approved only from that same account, so another
//   account on the machine that reads the approval address (a browser's command line is
//   world-readable) cannot sign the user's program in as itself;
// - an account belongs to the local account that made it (accounts from before belong to the
//   one that runs the service); an account without a password takes its first one only from
//   there;
// - each try is counted before its slow check, one check at a time per account, and others'
//   wrong tries never lock an account's own local account out;
// - new accounts are few per caller and a day, and one attempt makes at most one.
import type { IncomingMessage, ServerResponse } from "node:http";
import {
  APPROVAL_TEXTS,
  approvalPage,
  approvedPage,
  invalidAttemptPage,
  type ApprovalRetry,
} from "../approval_page.js";
import { FailureWindow, UNKNOWN_CLIENT } from "../clients.js";
import {
  HttpError,
  readBody,
  readJsonBody,
  sendHtml,
  sendJson,
  sendNoContent,
  type JsonBounds,
} from "../http.js";
import { checkPassword, hashPassword, MAX_PASSWORD, MIN_PASSWORD } from "../passwords.js";
import { UUID_RE } from "../records.js";
import type { Account, Store } from "../store.js";

type Handler = (ctx: {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  params: string[];
}) => Promise<void> | void;

export interface AuthMount {
  route(method: string, path: string, handler: Handler): void;
  store: Store;
  now(): number;
  /** The caller's client key, learned when its connection was accepted (clients.ts). */
  clientOf(req: IncomingMessage): Promise<string>;
  /** The local account that runs the service and owns the records of accounts from before. */
  serviceUid: number | null;
  /** New accounts one caller may make in a day. */
  newAccountsPerDay: number;
  /** The bearer token of a request, or 401. */
  bearer(req: IncomingMessage): string;
  /** Told of each approval's outcome once it is answered (tests wait for it). */
  onApproval?: (client: string, status: number) => void;
}

const SMALL_BODY: JsonBounds = { limit: 4 * 1024, maxDepth: 4 };
const FORM_LIMIT = 8 * 1024;
/** Wrong passwords an account, and a client, may give in the window before it is locked. */
export const ACCOUNT_FAILURES = 5;
export const CLIENT_FAILURES = 10;
export const FAILURE_WINDOW_MS = 15 * 60 * 1000;
export const DEFAULT_NEW_ACCOUNTS_PER_DAY = 5;
const DAY_MS = 24 * 60 * 60 * 1000;
const EMAIL_RE = /^[^\s@]+@[^\s@]+$/;

type Refusal = { status: number; error: string };

export function mountAuth(mount: AuthMount): void {
  const { store } = mount;
  // Every try on an account, from anyone; a caller's tries on one account; a caller's tries on all.
  const accountFailures = new FailureWindow(ACCOUNT_FAILURES, FAILURE_WINDOW_MS, "account");
  const callerFailures = new FailureWindow(ACCOUNT_FAILURES, FAILURE_WINDOW_MS, "caller");
  const clientFailures = new FailureWindow(CLIENT_FAILURES, FAILURE_WINDOW_MS, "client");

  const minutes = (ms: number) => Math.max(1, Math.ceil(ms / 60_000));
  const ownerKey = (ownerUid: number | null) => {
    const uid = ownerUid ?? mount.serviceUid;
    return uid === null ? null : `uid:${uid}`;
  };

  /**
   * Checks the approval's password for the account of `email` (or makes the account) and
   * approves attempt `id`. Null when approved, else what the page says. The locks are read and
   * the try counted in one step under the account's and the client's locks, before the slow
   * check, so tries sent at once to any instances are each counted.
   */
  const approveWith = async (
    id: string,
    client: string,
    email: string,
    name: string | null,
    password: string,
  ): Promise<Refusal | null> => {
    const account = email.toLowerCase();
    const pair = `${account}\n${client}`;
    const gate = await store.database.locked(
      [`signin-account:${account}`, `signin-client:${client}`],
      async (tx): Promise<Refusal | { found: Account | undefined; own: boolean; at: number }> => {
        const now = mount.now();
        const clientWait = await clientFailures.lockedFor(tx, client, now);
        if (clientWait > 0)
          return { status: 429, error: APPROVAL_TEXTS.clientLocked(minutes(clientWait)) };
        const found = await store.account(account, tx);
        const own = found !== undefined && ownerKey(found.owner_uid) === client;
        // Others' wrong tries do not lock the account's own local account out.
        const accountWait = Math.max(
          await callerFailures.lockedFor(tx, pair, now),
          own ? 0 : await accountFailures.lockedFor(tx, account, now),
        );
        if (accountWait > 0)
          return { status: 429, error: APPROVAL_TEXTS.locked(minutes(accountWait)) };
        // No password shorter than this was ever set, so it cannot be right; and whether the
        // address has an account must not show.
        if (password.length < MIN_PASSWORD)
          return { status: 422, error: APPROVAL_TEXTS.badPassword };
        if (found !== undefined && found.password_hash !== null)
          // Counted before the check, which takes a while.
          for (const [w, key] of [
            [accountFailures, account],
            [callerFailures, pair],
            [clientFailures, client],
          ] as const)
            await w.fail(tx, key, now);
        return { found, own, at: now };
      },
    );
    if ("status" in gate) return gate;
    const { found, own, at } = gate;

    if (found === undefined) {
      const made = await store.accountsMadeBy(client, mount.now() - DAY_MS);
      if (made >= mount.newAccountsPerDay)
        return { status: 429, error: APPROVAL_TEXTS.tooManyAccounts };
      const hash = await hashPassword(password);
      const uid = /^uid:(\d+)$/.exec(client);
      const out = await store.approveNewAccount(
        id,
        { email: account, name, hash, creator: client, ownerUid: uid ? Number(uid[1]) : null },
        mount.now(),
      );
      if (out === "approved") return null;
      if (out === "closed") return { status: 404, error: "" };
      return { status: 409, error: APPROVAL_TEXTS.tryAgain };
    }

    if (found.password_hash === null) {
      // An account from before passwords: its first one comes only from its own local account.
      if (!own) return { status: 403, error: APPROVAL_TEXTS.noPasswordYet };
      if (!(await store.setFirstPassword(account, await hashPassword(password))))
        return { status: 409, error: APPROVAL_TEXTS.tryAgain };
    } else {
      if (!(await checkPassword(password, found.password_hash))) {
        const wait = await callerFailures.lockedFor(store.db, pair, mount.now());
        if (wait > 0) return { status: 429, error: APPROVAL_TEXTS.locked(minutes(wait)) };
        return { status: 403, error: APPROVAL_TEXTS.wrongPassword };
      }
      await store.database.transaction(async (tx) => {
        await accountFailures.forgive(tx, account, at);
        await clientFailures.forgive(tx, client, at);
        await callerFailures.clear(tx, pair);
      });
    }
    // The password check took a while: the attempt may have ended meanwhile.
    return (await store.approveAttempt(id, account, name, mount.now()))
      ? null
      : { status: 404, error: "" };
  };

  mount.route("POST", "/auth/start-login", async ({ req, res }) => {
    await readJsonBody(req, SMALL_BODY);
    const client = await mount.clientOf(req);
    if (client === UNKNOWN_CLIENT)
      throw new HttpError(
        400,
        "Could not tell which account on this computer is asking; try the sign-in again",
      );
    const attempt = await store.startAttempt(client, mount.now());
    if (attempt === "client")
      throw new HttpError(
        429,
        "Too many of your sign-ins are waiting; finish one or try again in a few minutes",
      );
    if (attempt === "all")
      throw new HttpError(429, "Too many sign-ins are waiting; try again in a few minutes");
    sendJson(res, 200, attempt);
  });

  mount.route("GET", "/auth/poll-login", async ({ res, url }) => {
    const id = url.searchParams.get("attempt_id") ?? "";
    const secret = url.searchParams.get("poll_secret") ?? "";
    if (!UUID_RE.test(id) || secret === "")
      throw new HttpError(422, "attempt_id and poll_secret are required");
    const token = await store.completeAttempt(id, secret, mount.now());
    // Not approved yet, unknown, expired or a wrong secret: one answer, so a guess learns nothing.
    if (token === null) throw new HttpError(404, "Sign-in not found or not approved yet");
    sendJson(res, 200, { status: "complete", token });
  });

  mount.route("GET", "/auth/desktop-login", async ({ res, url }) => {
    const id = url.searchParams.get("attempt_id") ?? "";
    const open = UUID_RE.test(id) ? await store.openAttempt(id, mount.now()) : null;
    if (open === null) return sendHtml(res, 404, invalidAttemptPage());
    sendHtml(res, 200, approvalPage(id, open.code));
  });

  mount.route("POST", "/auth/desktop-login", async ({ req, res }) => {
    if (!/^application\/x-www-form-urlencoded\s*(;|$)/i.test(req.headers["content-type"] ?? ""))
      throw new HttpError(415, "The approval is sent as a form");
    const form = new URLSearchParams(await readBody(req, FORM_LIMIT));
    const client = await mount.clientOf(req);
    const answer = (status: number, html: string) => {
      sendHtml(res, status, html);
      mount.onApproval?.(client, status);
    };
    const id = form.get("attempt_id") ?? "";
    const email = (form.get("email") ?? "").trim();
    const password = form.get("password") ?? "";
    const name = (form.get("name") ?? "").trim() || null;
    const open = UUID_RE.test(id) ? await store.openAttempt(id, mount.now()) : null;
    if (open === null) return answer(404, invalidAttemptPage());
    const again = (status: number, retry: ApprovalRetry) =>
      answer(status, approvalPage(id, open.code, retry));
    if (client === UNKNOWN_CLIENT) return again(400, { error: APPROVAL_TEXTS.unknownCaller });
    // Only the local account whose program asked may approve it.
    if (open.client.startsWith("uid:") && open.client !== client)
      return again(403, { error: APPROVAL_TEXTS.otherAccount });
    if (!EMAIL_RE.test(email) || email.length > 254 || (name?.length ?? 0) > 256)
      return again(422, { error: APPROVAL_TEXTS.badEmail });
    if (password === "" || password.length > MAX_PASSWORD)
      return again(422, { error: APPROVAL_TEXTS.badPassword, email });
    if (!(await store.claimApproval(id, mount.now())))
      return again(409, { error: APPROVAL_TEXTS.beingApproved, email });
    let refusal: Refusal | null;
    try {
      refusal = await approveWith(id, client, email, name, password);
    } finally {
      await store.releaseApproval(id);
    }
    if (refusal?.status === 404) return answer(404, invalidAttemptPage());
    if (refusal) return again(refusal.status, { error: refusal.error, email });
    answer(200, approvedPage());
  });

  // Sign-out: the token ends here too, so a copy of it left anywhere is worth nothing.
  mount.route("POST", "/auth/logout", async ({ req, res }) => {
    const token = mount.bearer(req);
    await readJsonBody(req, SMALL_BODY);
    if (!(await store.revokeToken(token)))
      throw new HttpError(401, "Invalid or expired sign-in token");
    sendNoContent(res);
  });
}

export { EMAIL_RE };
