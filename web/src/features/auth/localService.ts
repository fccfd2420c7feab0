// Whether our local service answers on an address: its identity route names it, so another
// program on the port does not pass for it.
export const SERVICE_NAME = "quorvanel-devservice";

export async function localServiceAnswers(serverUrl: string): Promise<boolean> {
  try {
    const res = await fetch(`${serverUrl}/identity`, { cache: "no-store" });
    if (!res.ok) return false;
    const body = (await res.json()) as { service?: unknown };
    return body.service === SERVICE_NAME;
  } catch {
    return false;
  }
}
