import { invoke } from "@/bridge";
import { getServerUrl, type ServerId } from "@/api/servers";
import { useAppStore } from "@/stores/app";

// The account and documentation pages are the chosen service's own. The local service has
// neither (its account is an address and a password, kept on this machine): its links are
// left out rather than pointing at pages that do not exist.

/** The account page (`/user`) of the service, or null for the local one. */
export function accountPortalUrl(id: ServerId): string | null {
  return id === "dev" ? null : `${getServerUrl(id)}/user`;
}

/** The documentation (`/docs/` and below) of the service, or null for the local one. */
export function docsUrl(id: ServerId, page = ""): string | null {
  return id === "dev" ? null : `${getServerUrl(id)}/docs/${page}`;
}

/** The two addresses for the server in use. */
export function useServiceLinks(): { account: string | null; docs: string | null } {
  const id = useAppStore((s) => s.serverId);
  return { account: accountPortalUrl(id), docs: docsUrl(id) };
}

export function openInBrowser(url: string): Promise<null> {
  return invoke("plugin:shell|open", { path: url });
}
