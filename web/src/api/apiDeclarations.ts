// The script API's type declarations from the core: one text, made once per core process.
import { useQuery } from "@tanstack/react-query";
import { invoke } from "@/bridge";

export const apiDeclarationKeys = {
  all: ["apiTypeDefinitions"] as const,
};

/** The query of the declarations, for a caller outside a component (the editor's warm-up). */
export const apiDeclarationsQuery = {
  queryKey: apiDeclarationKeys.all,
  queryFn: async () => (await invoke("get_api_type_definitions")) ?? "",
  // The core makes the text once and keeps it: no need to ask again.
  staleTime: Infinity,
};

/** The declarations; `enabled` false leaves the core unasked (a caller that has them). */
export const useApiTypeDefinitions = (enabled = true) =>
  useQuery({ ...apiDeclarationsQuery, enabled });
