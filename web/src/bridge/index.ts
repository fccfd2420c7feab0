// The only door to the core and the shell. Feature code calls `invoke` and `listen` with
// names from the typed tables; nothing else touches `window.quorvanel`.
import type { BridgeBackend } from "./backend";
import type { CommandArgs, CommandName, CommandResult } from "./commands";
import type { BridgeEvent, EventName } from "./events";
import { FakeBridge } from "./fake";

export type { CommandName, CommandArgs, CommandResult } from "./commands";
export { STALE_MACRO_SET } from "./commands";
export type { EventName, EventPayload, BridgeEvent } from "./events";
export * from "./records";

declare global {
  interface Window {
    /** Present only when no shell injected its bridge: lets browser tests drive the page. */
    __quorvanelFake?: FakeBridge;
  }
}

let backend: BridgeBackend | undefined;

/** What a window of the bundled interface without the core's bridge says, and refuses with. */
export const NO_BRIDGE_MESSAGE =
  "This window has no connection to the Quorvanel core. Start the interface from the Quorvanel application.";

export class BridgeMissingError extends Error {
  constructor() {
    super(NO_BRIDGE_MESSAGE);
    this.name = "BridgeMissingError";
  }
}

/**
 * The fake stands in for the core only where no core can be: the unit tests, `vite dev`, and
 * browser tests that install it (`__quorvanelFakeSetup`) before the page runs. The bundled
 * interface in a window of its own never pretends to have a core.
 */
function fakeAllowed(): boolean {
  return (
    import.meta.env.DEV ||
    import.meta.env.MODE === "test" ||
    typeof window.__quorvanelFakeSetup === "function"
  );
}

/** Whether commands have somewhere to go: the core's bridge, or a fake where one is allowed. */
export function hasBridge(): boolean {
  return backend !== undefined || window.quorvanel !== undefined || fakeAllowed();
}

function current(): BridgeBackend {
  if (backend) return backend;
  if (window.quorvanel) {
    backend = window.quorvanel;
  } else if (fakeAllowed()) {
    const fake = new FakeBridge();
    window.__quorvanelFake = fake;
    backend = fake;
  } else {
    throw new BridgeMissingError();
  }
  return backend;
}

/** Replaces the backend (tests); returns it for chaining. */
export function setBridgeBackend<T extends BridgeBackend>(next: T): T {
  backend = next;
  return next;
}

/** The fake in use, creating a fresh one when the shell's bridge is absent. */
export function useFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  window.__quorvanelFake = fake;
  return setBridgeBackend(fake);
}

type ArgsParam<K extends CommandName> = keyof CommandArgs<K> extends never
  ? [args?: CommandArgs<K>]
  : Partial<CommandArgs<K>> extends CommandArgs<K>
    ? [args?: CommandArgs<K>]
    : [args: CommandArgs<K>];

export function invoke<K extends CommandName>(
  command: K,
  ...args: ArgsParam<K>
): Promise<CommandResult<K>> {
  try {
    return current().invoke(command, args[0] ?? {}) as Promise<CommandResult<K>>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * A call whose arguments the caller wrote as JSON text already (a record push of tens of
 * MiB), given whole or as texts whose concatenation is the JSON: the shell's bridge carries
 * the texts as they are, never joined into one; a backend without that door gets the parsed
 * value.
 */
export function invokeJson<K extends CommandName>(
  command: K,
  argsJson: string | readonly string[],
): Promise<CommandResult<K>> {
  try {
    const b = current();
    if (b.invokeJson) return b.invokeJson(command, argsJson) as Promise<CommandResult<K>>;
    const text = typeof argsJson === "string" ? argsJson : argsJson.join("");
    return b.invoke(command, JSON.parse(text) as object) as Promise<CommandResult<K>>;
  } catch (err) {
    return Promise.reject(err);
  }
}

export type UnlistenFn = () => void;

/**
 * Subscribes to an event. The subscription resolves once it is in place, so an
 * unsubscribe that comes early waits for it rather than leaking it.
 */
export function listen<E extends EventName>(
  event: E,
  handler: (event: BridgeEvent<E>) => void,
): Promise<UnlistenFn> {
  try {
    const unlisten = current().listen(
      event,
      handler as (e: { event: string; payload: unknown }) => void,
    );
    return Promise.resolve(unlisten);
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Releases a subscription made by `listen`, whenever it completes. */
export function release(pending: Promise<UnlistenFn>): void {
  pending.then(
    (unlisten) => unlisten(),
    () => {},
  );
}
