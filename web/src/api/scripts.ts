// The scripts as the pages read and write them on the cloud service: one key factory, one
// query per list or item, one mutation per write. The calls go through a replaceable service,
// so tests run the pages against scripts held in memory.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { apiClient, type ScriptRecord } from "./client";
import { scriptKeys } from "./keys";

export type { ScriptRecord } from "./client";
export { scriptKeys } from "./keys";

export interface ScriptsService {
  getScripts(): Promise<ScriptRecord[]>;
  createScript(fields: { name: string; body: string }): Promise<ScriptRecord>;
  /** Sends only the fields given: `enabled`, `body` or `state` beside the id. */
  updateScript(fields: Partial<ScriptRecord> & { id: string }): Promise<unknown>;
  deleteScript(id: string): Promise<unknown>;
}

export let scriptsService: ScriptsService = {
  getScripts: () => apiClient.getScripts(),
  createScript: (fields) => apiClient.createScript(fields),
  updateScript: (fields) => apiClient.updateScript(fields),
  deleteScript: (id) => apiClient.deleteScript(id),
};

export function setScriptsService(service: ScriptsService): void {
  scriptsService = service;
}

export const useScripts = () =>
  useQuery({ queryKey: scriptKeys.all, queryFn: () => scriptsService.getScripts() });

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
