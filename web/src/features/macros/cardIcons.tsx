// The icons every macro card shows, drawn as the icon set draws them (the same strokes on its
// 24-unit square) but as one path each and made once: a card a scroll step brings in then
// mounts two elements an icon, not the set's component with a path a stroke.

const drawn = (d: string, className: string) => (
  <svg
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    strokeWidth={2}
    strokeLinecap="round"
    strokeLinejoin="round"
    className={className}
    aria-hidden="true"
  >
    <path d={d} />
  </svg>
);

/** The stack of the step count. */
export const stepsIcon = drawn(
  "M12.83 2.18a2 2 0 0 0-1.66 0L2.6 6.08a1 1 0 0 0 0 1.83l8.58 3.91a2 2 0 0 0 1.66 0l8.58-3.9a1 1 0 0 0 0-1.83z" +
    "M2 12a1 1 0 0 0 .58.91l8.6 3.91a2 2 0 0 0 1.65 0l8.58-3.9A1 1 0 0 0 22 12" +
    "M2 17a1 1 0 0 0 .58.91l8.6 3.91a2 2 0 0 0 1.65 0l8.58-3.9A1 1 0 0 0 22 17",
  "size-3",
);

/** The clock of the duration, set apart from the count before it. */
export const durationIcon = drawn(
  "M22 12a10 10 0 1 1-20 0a10 10 0 1 1 20 0M12 6v6l4 2",
  "ml-2 size-3",
);

/** The plus of "Add hotkey" (sized by its button). */
export const addIcon = drawn("M5 12h14M12 5v14", "");
