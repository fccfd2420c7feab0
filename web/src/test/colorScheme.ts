// jsdom has no matchMedia; this one answers the colour-scheme query and can flip it.
type Listener = (e: MediaQueryListEvent) => void;

let dark = false;
const listeners = new Set<Listener>();

/** Sets the scheme and forgets earlier listeners (stores of earlier module loads). */
export function mockColorScheme(scheme: "light" | "dark"): void {
  dark = scheme === "dark";
  listeners.clear();
  window.matchMedia = (query: string) =>
    ({
      get matches() {
        return query.includes("dark") ? dark : !dark;
      },
      media: query,
      onchange: null,
      addEventListener: (_: string, fn: Listener) => listeners.add(fn),
      removeEventListener: (_: string, fn: Listener) => listeners.delete(fn),
      addListener: (fn: Listener) => listeners.add(fn),
      removeListener: (fn: Listener) => listeners.delete(fn),
      dispatchEvent: () => true,
    }) as unknown as MediaQueryList;
}

/** Flips the system's scheme and tells every listener, as a browser would. */
export function switchColorScheme(scheme: "light" | "dark"): void {
  dark = scheme === "dark";
  for (const fn of [...listeners]) fn({ matches: dark } as MediaQueryListEvent);
}
