import { invoke } from "@/bridge";

/** The account portal and the documentation site, outside this application. */
export const ACCOUNT_PORTAL_URL = "https://account.quorvanel.example/user";
export const DOCS_URL = "https://docs.quorvanel.example/docs/";

export function openInBrowser(url: string): Promise<null> {
  return invoke("plugin:shell|open", { path: url });
}
