// Where the service keeps its files by default: the user's data folder, never the repository.
import { homedir } from "node:os";
import { join } from "node:path";

/** The database's default place: the user's data folder, never the repository. */
export function defaultDbFile(env: NodeJS.ProcessEnv = process.env): string {
  const base =
    env.XDG_DATA_HOME && env.XDG_DATA_HOME.startsWith("/")
      ? env.XDG_DATA_HOME
      : join(homedir(), ".local", "share");
  return join(base, "dev.quorvanel.desktop", "devservice.sqlite");
}
