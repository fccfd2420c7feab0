// The core's updater as the interface uses it: a check that gives an update handle or
// nothing, the handle's download and install, and the restart into the installed version.
import { invoke, type CommandResult } from "@/bridge";
import type { AvailableUpdate } from "@/stores/update";

export type { AvailableUpdate } from "@/stores/update";

/** The core refuses with its message as a text; an Error carries it to the toasts. */
function asError(err: unknown): Error {
  if (err instanceof Error) return err;
  return new Error(typeof err === "string" ? err : String(err));
}

async function call<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (err) {
    throw asError(err);
  }
}

export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  const info: CommandResult<"plugin:updater|check"> = await call(() =>
    invoke("plugin:updater|check"),
  );
  if (!info) return null;
  return {
    ...info,
    downloadAndInstall: () =>
      call(() => invoke("plugin:updater|download_and_install", { version: info.version })).then(
        () => {},
      ),
  };
}

/** Ends this run in order and starts the installed version. */
export function restartApp(): Promise<void> {
  return call(() => invoke("plugin:process|restart")).then(() => {});
}

/** The core's answer when the build carries no signing key: this build's normal state. */
export const NOT_CONFIGURED = "Updates are not configured for this build";

/** Whether a failed check only says that this build takes no updates (not a fault to flag). */
export const isNotConfigured = (err: unknown): boolean =>
  (err instanceof Error ? err.message : err) === NOT_CONFIGURED;

/** The message of a failure when it is an error object, else `fallback`. */
export const failureText = (err: unknown, fallback: string): string =>
  err instanceof Error && err.message ? err.message : fallback;
