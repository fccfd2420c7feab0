// Whether the cloud service answers. Every call of the client reports here: a call that got
// no answer at all puts the whole interface in one offline state (the pages show what the
// cache holds, read-only, and the status bar says so), a probe asks again every few seconds,
// and the first answer ends it and reads the pages' data anew.

import { create } from "zustand";

/** How often a service that did not answer is asked again. */
export const PROBE_INTERVAL_MS = 3000;

/** A call that got no answer: nothing listens at the address, or the network is down. */
// A TypeError, as fetch's own failure is, for code that tells unreachable that way.
export class ServiceUnreachableError extends TypeError {
  override readonly name = "ServiceUnreachableError";
  constructor(readonly address: string) {
    super(`Cannot reach the service at ${address}`);
  }
}

/** A failure that only says the service did not answer. */
export const isUnreachable = (err: unknown): boolean => err instanceof ServiceUnreachableError;

interface ServiceStatus {
  reachable: boolean;
  /** A probe is out (the retry shows it). */
  probing: boolean;
}

export const useServiceStatus = create<ServiceStatus>()(() => ({
  reachable: true,
  probing: false,
}));

/** False while the service does not answer: pages keep their writes off. */
export const useServiceReachable = () => useServiceStatus((s) => s.reachable);

type Probe = () => Promise<unknown>;
let probe: Probe = () => Promise.resolve();
let timer: ReturnType<typeof setTimeout> | undefined;
let onReturn: () => unknown = () => {};

/** The call that asks the service whether it answers (the client sets it). */
export function setServiceProbe(next: Probe): void {
  probe = next;
}

function schedule(): void {
  clearTimeout(timer);
  timer = setTimeout(() => void retryService(), PROBE_INTERVAL_MS);
}

/** What runs when the service answers again (the query cache reads anew). */
export function onServiceReturn(next: () => unknown): void {
  onReturn = next;
}

/** A call got no answer. */
export function noteUnreachable(): void {
  if (useServiceStatus.getState().reachable) useServiceStatus.setState({ reachable: false });
  if (!useServiceStatus.getState().probing) schedule();
}

/** A call got an answer (any status): the service is there. */
export function noteReachable(): void {
  if (useServiceStatus.getState().reachable) return;
  clearTimeout(timer);
  useServiceStatus.setState({ reachable: true });
  onReturn();
}

/** Asks the service now (the offline notice's retry, and the probe's own turn). */
export async function retryService(): Promise<void> {
  if (useServiceStatus.getState().reachable || useServiceStatus.getState().probing) return;
  clearTimeout(timer);
  useServiceStatus.setState({ probing: true });
  try {
    await probe();
  } catch {
    // the client has noted whatever it was
  } finally {
    useServiceStatus.setState({ probing: false });
  }
  if (!useServiceStatus.getState().reachable) schedule();
}

/** Back to the start state (tests, and a server switch: the new one has not failed yet). */
export function resetServiceStatus(): void {
  clearTimeout(timer);
  useServiceStatus.setState({ reachable: true, probing: false });
}
