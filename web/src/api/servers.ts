// The cloud services the interface can talk to. Our own local service comes first and is the
// default, so the product works on one machine with nothing else running.

import servers from "./servers.json";

export type ServerId = "dev" | "staging" | "production";

declare global {
  interface Window {
    /** Browser tests point "Local Dev" at a service on a free port; the shell never sets it. */
    __quorvanelDevServerUrl?: string;
  }
}

export interface ServerOption {
  id: ServerId;
  label: string;
  url: string;
}

// One list for the interface and for the window's connect-src, which the build of the
// program generates from the same file.
export const SERVER_OPTIONS: readonly ServerOption[] = servers.servers as ServerOption[];

export const DEFAULT_SERVER: ServerId = "dev";
export const SERVER_KEY = "quorvanel-server";

export function isServerId(value: unknown): value is ServerId {
  return SERVER_OPTIONS.some((o) => o.id === value);
}

/**
 * The local service's address the launcher chose (the page's `local_service` query), when it
 * is HTTP, or HTTPS for a service given a certificate, to a loopback address with a port and
 * nothing else; null otherwise. The window's policy admits that one origin (the shell adds it).
 */
export function launcherServiceUrl(search: string): string | null {
  const value = new URLSearchParams(search).get("local_service");
  if (value === null) return null;
  const m = /^(https?):\/\/(127\.0\.0\.1|localhost|\[::1\]):([1-9][0-9]{0,4})\/*$/.exec(value);
  if (!m || Number(m[3]) > 65535) return null;
  return `${m[1]}://${m[2]}:${m[3]}`;
}

export function getServerUrl(id: ServerId): string {
  if (id === "dev" && typeof window !== "undefined") {
    if (window.__quorvanelDevServerUrl) return window.__quorvanelDevServerUrl.replace(/\/+$/, "");
    const launched = launcherServiceUrl(window.location.search);
    if (launched) return launched;
  }
  return SERVER_OPTIONS.find((o) => o.id === id)!.url;
}

/** The stored choice when it is exactly one of the ids; the default otherwise. */
export function loadServerId(): ServerId {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(SERVER_KEY);
  } catch {
    // storage refused: the default stands
  }
  return isServerId(stored) ? stored : DEFAULT_SERVER;
}

export function storeServerId(id: ServerId): void {
  try {
    window.localStorage.setItem(SERVER_KEY, id);
  } catch {
    // storage refused: the choice lasts for this run only
  }
}

/** The position the core keeps for the choice (`save_server_index`), and back. */
export const serverIndex = (id: ServerId): number => SERVER_OPTIONS.findIndex((o) => o.id === id);
export const serverAtIndex = (index: unknown): ServerId | null =>
  typeof index === "number" && Number.isInteger(index) ? (SERVER_OPTIONS[index]?.id ?? null) : null;
