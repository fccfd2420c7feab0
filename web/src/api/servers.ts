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

export function getServerUrl(id: ServerId): string {
  if (id === "dev" && typeof window !== "undefined" && window.__quorvanelDevServerUrl)
    return window.__quorvanelDevServerUrl.replace(/\/+$/, "");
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
