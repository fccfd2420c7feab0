// The scripts as the pages read and write them on the cloud service: one key factory, one
// query per list or item, one mutation per write. The calls go through a replaceable service,
// so tests run the pages against scripts held in memory.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { apiClient, type ScriptRecord } from "./client";

export type { ScriptRecord } from "./client";

/** The parts of a marketplace item the scripts page reads. */
export interface MarketplaceItemSummary {
  latest_version?: { version: string; requires_state_wipe?: boolean } | null;
  visible?: boolean;
  internal_hidden?: boolean;
  [extra: string]: unknown;
}

export interface ScriptsService {
  getScripts(): Promise<ScriptRecord[]>;
  createScript(fields: { name: string; body: string }): Promise<ScriptRecord>;
  /** Sends only the fields given: `enabled`, `body` or `state` beside the id. */
  updateScript(fields: Partial<ScriptRecord> & { id: string }): Promise<unknown>;
  deleteScript(id: string): Promise<unknown>;
  getMarketplaceItem(id: string): Promise<MarketplaceItemSummary>;
}

export let scriptsService: ScriptsService = {
  getScripts: () => apiClient.getScripts(),
  createScript: (fields) => apiClient.createScript(fields),
  updateScript: (fields) => apiClient.updateScript(fields),
  deleteScript: (id) => apiClient.deleteScript(id),
  getMarketplaceItem: (id) =>
    apiClient.request<MarketplaceItemSummary>(
      "GET",
      `/marketplace/items/${encodeURIComponent(id)}`,
    ),
};

export function setScriptsService(service: ScriptsService): void {
  scriptsService = service;
}

export const scriptKeys = {
  all: ["scripts"] as const,
  /** The same key as the marketplace item page's, so both share one answer. */
  marketplaceItem: (id: string) => ["marketplace", "item", id] as const,
};

export const useScripts = () =>
  useQuery({ queryKey: scriptKeys.all, queryFn: () => scriptsService.getScripts() });

export const useMarketplaceItem = (id: string | null | undefined) =>
  useQuery({
    queryKey: scriptKeys.marketplaceItem(id ?? ""),
    queryFn: () => scriptsService.getMarketplaceItem(id!),
    enabled: !!id,
  });

function useScriptsMutation<A, R>(call: (arg: A) => Promise<R>) {
  const client = useQueryClient();
  return useMutation({
    mutationFn: call,
    onSuccess: () => client.invalidateQueries({ queryKey: scriptKeys.all }),
  });
}

export const useCreateScript = () =>
  useScriptsMutation((fields: { name: string; body: string }) =>
    scriptsService.createScript(fields),
  );

export const useUpdateScript = () =>
  useScriptsMutation((fields: Partial<ScriptRecord> & { id: string }) =>
    scriptsService.updateScript(fields),
  );

export const useDeleteScript = () =>
  useScriptsMutation((id: string) => scriptsService.deleteScript(id));
