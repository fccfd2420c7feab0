// The service each benchmark measures: on a free port, with a database of its own in a
// temporary folder that stop() removes.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DEFAULT_ORIGINS, Service, type ServiceOptions } from "../src/server.js";

export async function startBenchService(more: Partial<ServiceOptions> = {}): Promise<{
  service: Service;
  base: string;
  stop: () => Promise<void>;
}> {
  const dir = mkdtempSync(join(tmpdir(), "qv-devservice-bench-"));
  const service = new Service({
    host: "127.0.0.1",
    port: 0,
    dbFile: join(dir, "db.sqlite"),
    origins: DEFAULT_ORIGINS,
    testControl: true,
    ...more,
  });
  const base = await service.listen();
  const stop = async () => {
    await service.close();
    rmSync(dir, { recursive: true, force: true });
  };
  return { service, base, stop };
}

/** A sign-in token of the bench's own account, through the service's test control. */
export async function benchToken(base: string, email = "bench@example.test"): Promise<string> {
  const reply = await fetch(`${base}/__control/token`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email }),
  });
  return ((await reply.json()) as { token: string }).token;
}
