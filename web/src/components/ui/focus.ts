// The focus marks of the kit, one per kind of element, so every page shows the same mark
// for the same kind: pass one to `cn` beside the element's own classes.
export const focusRing = {
  /** A control (button, switch, tick box, chip): the mark stands off the element. */
  control: "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring",
  /** An item of the navigation rail: the mark hugs the tile. */
  rail: "focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-ring",
  /** A tile that is its own frame: the mark on its edge. */
  tile: "focus-visible:outline-2 focus-visible:outline-ring",
  /** A text or select box: its edge takes the focus colour inside a soft outline. */
  field:
    "focus-visible:border-ring focus-visible:outline-2 focus-visible:outline-offset-0 focus-visible:outline-ring/40",
} as const;
