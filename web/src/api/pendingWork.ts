// Writes that must reach the service under the account that made them, such as a script's
// state still waiting for its upload: sign-out waits for each registered one before the token
// goes, since afterwards it could not be sent at all.

/** Sends what waits and resolves once it is done (or given up). */
type Drain = () => Promise<void>;

const drains = new Set<Drain>();

/** How long sign-out waits for the service before the token goes anyway. */
export const SIGN_OUT_WAIT_MS = 5000;

/** Registers a drain for the next sign-outs; the returned function takes it back. */
export function registerPendingWork(drain: Drain): () => void {
  drains.add(drain);
  return () => drains.delete(drain);
}

/** Runs every drain; resolves when all are done, or after `SIGN_OUT_WAIT_MS` at most. */
export async function settlePendingWork(): Promise<void> {
  if (drains.size === 0) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, SIGN_OUT_WAIT_MS)));
  await Promise.race([Promise.allSettled([...drains].map((drain) => drain())), bound]);
  clearTimeout(timer);
}
