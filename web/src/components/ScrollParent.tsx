import { createContext, useContext } from "react";

/**
 * The element a pane scrolls in, for lists inside it that draw only what is in view. Null
 * until the element is mounted; a list then draws as if the window were its pane.
 */
const ScrollParentContext = createContext<HTMLElement | null>(null);

export const ScrollParentProvider = ScrollParentContext.Provider;

export const useScrollParent = (): HTMLElement | null => useContext(ScrollParentContext);
