/** How far above a card's top the pane stops when a section link scrolls to it. */
export const SCROLL_MARGIN = 24;
/** How long the highlight stays on a clicked link while the smooth scroll passes others. */
export const TRACKING_PAUSE_MS = 500;

/** The section whose card top is closest to the pane's top; the earlier one on a tie. */
export function nearestSection<T extends string>(
  cards: readonly { id: T; top: number }[],
  paneTop: number,
): T | undefined {
  let best: { id: T; distance: number } | undefined;
  for (const card of cards) {
    const distance = Math.abs(card.top - paneTop);
    if (!best || distance < best.distance) best = { id: card.id, distance };
  }
  return best?.id;
}
