// The focus marks of the kit, one per kind of element, so every page shows the same ring
// for the same kind: pass one to `cn` beside the element's own classes.
export const focusRing = {
  /** A control (button, switch, tick box, chip): the ring stands off the element. */
  control: "focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring",
  /** An item of the navigation rail: the ring hugs the tile. */
  rail: "focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-ring",
  /** A tile that is its own border: the ring on the edge. */
  tile: "focus-visible:outline-2 focus-visible:outline-ring",
  /** A field (text, select): the border takes the ring's colour inside a soft outline. */
  field:
    "focus-visible:border-ring focus-visible:outline-2 focus-visible:outline-offset-0 focus-visible:outline-ring/40",
} as const;
