import { useTranslation } from "react-i18next";
import { ApiError, apiClient } from "@/api/client";

/** A fetch that never got an answer (nothing listens on the address): the browser's TypeError. */
export const isUnreachable = (err: unknown) => err instanceof TypeError;

/**
 * What went wrong when a page's data could not be read, said inside the frame: the service
 * not reached, the record not there (`missing`), or the service's own refusal.
 */
export function LoadProblem({ error, missing }: { error: unknown; missing: string }) {
  const { t } = useTranslation();
  const message = error instanceof Error ? error.message : String(error);
  let text: string;
  if (
    error === null ||
    (error instanceof ApiError && error.status === 404) ||
    /\b404\b/.test(message)
  )
    text = missing;
  else if (isUnreachable(error)) text = t("common.unreachable", { address: apiClient.baseUrl });
  else text = t("common.loadFailed", { msg: message });
  return (
    <p role="alert" className="grid h-full place-items-center text-sm text-muted-foreground">
      {text}
    </p>
  );
}
