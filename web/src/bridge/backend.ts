// The shape of the object the desktop shell injects as `window.quorvanel`.
export interface ShellEvent {
  event: string;
  payload: unknown;
}
export type ShellListener = (event: ShellEvent) => void;

export interface BridgeBackend {
  invoke(command: string, args?: object | ArrayBuffer): Promise<unknown>;
  /**
   * A call whose arguments are JSON text written already (or texts whose concatenation is
   * that text): carried as it is, never re-parsed.
   */
  invokeJson?(command: string, argsJson: string | readonly string[]): Promise<unknown>;
  listen(event: string, fn: ShellListener): () => void;
  unlisten(event: string, fn: ShellListener): void;
}

declare global {
  interface Window {
    quorvanel?: BridgeBackend;
  }
}
