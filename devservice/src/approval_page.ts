// The plain pages the sign-in link shows in the user's browser.
import { escapeHtml } from "./http.js";
import { MAX_PASSWORD, MIN_PASSWORD } from "./passwords.js";

/** The texts of a refused approval. */
export const APPROVAL_TEXTS = {
  badEmail: "Enter a valid email address.",
  // One text whether or not the address has an account, so the answer does not tell.
  badPassword: `Wrong password, or too short for a new account: a new account needs a password of at least ${MIN_PASSWORD} characters.`,
  wrongPassword: "Wrong password for this account.",
  otherAccount:
    "This sign-in was started by another account on this computer. Only the account whose Quorvanel asked may allow it: sign in from that account's own browser.",
  unknownCaller:
    "Could not tell which account on this computer sent this. Reload the page and try again.",
  noPasswordYet:
    "This account was made before passwords. Its first password can be set only from the account on this computer that runs the service.",
  tooManyAccounts:
    "Too many new accounts were made from here today. Sign in to an account you have, or try again tomorrow.",
  beingApproved: "This sign-in is being allowed already. Wait a moment, then reload the page.",
  tryAgain: "Another sign-in changed this account just now. Try again.",
  locked: (minutes: number) =>
    `This account is locked after too many wrong passwords. Try again in ${minutes} minute${minutes === 1 ? "" : "s"}.`,
  clientLocked: (minutes: number) =>
    `Too many wrong passwords from this computer. Try again in ${minutes} minute${minutes === 1 ? "" : "s"}.`,
};

const page = (title: string, body: string): string => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(title)} - Quorvanel</title>
<style>
body{font-family:system-ui,sans-serif;background:#f9fafc;color:#111;display:flex;min-height:100vh;margin:0;align-items:center;justify-content:center}
main{background:#fff;border:1px solid #dde;border-radius:12px;padding:32px;width:min(380px,90vw);box-shadow:0 4px 16px #0001}
h1{font-size:20px;margin:0 0 12px}label{display:block;font-size:13px;margin:12px 0 4px}
input{width:100%;box-sizing:border-box;padding:8px;border:1px solid #ccd;border-radius:6px;font-size:14px}
button{margin-top:20px;width:100%;padding:10px;border:0;border-radius:6px;background:#2563eb;color:#fff;font-size:15px;cursor:pointer}
p{color:#444;font-size:14px}
</style></head><body><main>${body}</main></body></html>`;

/** What the approval form shows again after a refusal: the error and the address typed. */
export interface ApprovalRetry {
  error: string;
  email?: string;
}

export function approvalPage(attemptId: string, code: string, retry?: ApprovalRetry): string {
  const error = retry?.error;
  return page(
    "Allow this device to sign in",
    `<h1>Allow this device to sign in</h1>
<p>Quorvanel asks to sign in to your account on this service.</p>
<p>Allow it only if your Quorvanel window shows this code:</p>
<p id="code" style="font:600 24px ui-monospace,monospace;letter-spacing:2px;text-align:center;color:#111">${escapeHtml(code)}</p>
${error ? `<p role="alert" style="color:#b91c1c">${escapeHtml(error)}</p>` : ""}
<form method="post" action="/auth/desktop-login">
<input type="hidden" name="attempt_id" value="${escapeHtml(attemptId)}">
<label for="email">Email</label><input id="email" name="email" type="email" required maxlength="254" autocomplete="username" value="${escapeHtml(retry?.email ?? "")}">
<label for="password">Password</label><input id="password" name="password" type="password" required minlength="${MIN_PASSWORD}" maxlength="${MAX_PASSWORD}" autocomplete="current-password">
<p style="font-size:12px">The first sign-in with an address makes its account with this password.</p>
<label for="name">Name (optional)</label><input id="name" name="name" type="text" maxlength="256" autocomplete="name">
<button type="submit">Allow</button>
</form>`,
  );
}

export const approvedPage = (): string =>
  page(
    "Signed in",
    `<h1>This device is signed in</h1><p>You can close this page and return to Quorvanel.</p>`,
  );

export const invalidAttemptPage = (): string =>
  page(
    "Sign-in link expired",
    `<h1>This sign-in link is no longer valid</h1><p>It was already used or has expired. Start the sign-in again from Quorvanel.</p>`,
  );
