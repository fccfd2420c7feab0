// Rows drawn only while in view, in a pane that scrolls, with the arrow keys moving between
// entries that may not be drawn yet. The macro grid and the profile sidebar share it.
import {
  defaultRangeExtractor,
  measureElement,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Virtualizer,
} from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

/** The data attribute that marks an entry's focus target with its index. */
export const ENTRY_ATTRIBUTE = "data-entry-index";

/**
 * Until a pane has a height (not laid out yet, or a page without layout) it draws as much as
 * the window holds, so the first rows are there at once.
 */
export const observeRect: typeof observeElementRect = (instance, cb) =>
  observeElementRect(instance, (rect) =>
    cb(rect.height > 0 ? rect : { width: rect.width, height: window.innerHeight }),
  );

export interface VirtualRowsOptions {
  /** Entries in all; a row holds `columns` of them. */
  count: number;
  columns?: number;
  scrollElement: HTMLElement | null;
  /** A row's height before any row is measured (the gap after it not counted). */
  estimate: number;
  gap?: number;
  /** Where the rows begin in the scrolled content (a header above them). */
  scrollMargin?: number;
}

export interface VirtualRows {
  virtualizer: Virtualizer<HTMLElement, Element>;
  columns: number;
  /** For the rows' container: arrow keys, Home/End and Page Up/Down between entries. */
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  /** For the rows' container: the entry that holds the focus stays drawn while out of view. */
  onFocus: (event: React.FocusEvent<HTMLElement>) => void;
  containerRef: React.RefObject<HTMLDivElement | null>;
}

const entryOf = (target: EventTarget | null): number | null => {
  const el = target instanceof Element ? target.closest(`[${ENTRY_ATTRIBUTE}]`) : null;
  const value = el?.getAttribute(ENTRY_ATTRIBUTE);
  return value == null ? null : Number(value);
};

export function useVirtualRows({
  count,
  columns = 1,
  scrollElement,
  estimate,
  gap = 0,
  scrollMargin = 0,
}: VirtualRowsOptions): VirtualRows {
  const containerRef = useRef<HTMLDivElement>(null);
  const [focused, setFocused] = useState<number | null>(null);
  const pendingFocus = useRef<number | null>(null);
  const rows = Math.ceil(count / columns);
  const focusedRow = focused !== null && focused < count ? Math.floor(focused / columns) : null;

  const rangeExtractor = useCallback(
    (range: Range) => {
      const drawn = defaultRangeExtractor(range);
      if (focusedRow === null || drawn.includes(focusedRow)) return drawn;
      return [...drawn, focusedRow].sort((a, b) => a - b);
    },
    [focusedRow],
  );

  // The least size a row was measured at, at the rows' present width (a zoom or a resize
  // measures anew), stands for the rows not measured yet, most of which look alike: a row
  // that enters at the size it was estimated at changes nothing, where one off by a fraction
  // of a pixel drew the whole grid again and moved every row after it.
  const typical = useRef<{ size: number; width: number } | null>(null);
  const guess = () => typical.current?.size ?? estimate;

  // The virtualizer changes in place; the rows re-render at each scroll step it reports.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer<HTMLElement, Element>({
    count: rows,
    getScrollElement: () => scrollElement,
    estimateSize: guess,
    overscan: 3,
    gap,
    scrollMargin,
    rangeExtractor,
    observeElementRect: observeRect,
    // A row is measured by its resize observation only, which comes after the frame's layout
    // and before its paint: asking its size when it mounts would lay the page out again for
    // every row a scroll step draws. Until then it keeps its last size, or the estimate. A row
    // is never empty: one not laid out yet keeps its estimate too.
    measureElement: (element, entry, instance) => {
      const kept = () =>
        instance.itemSizeCache.get(instance.options.getItemKey(instance.indexFromElement(element)));
      if (!entry) return kept() ?? guess();
      const size = measureElement(element, entry, instance);
      if (!size) return kept() ?? guess();
      const width = entry.borderBoxSize[0]?.inlineSize ?? entry.contentRect.width;
      const known = typical.current;
      if (known === null || known.width !== width || size < known.size) {
        typical.current = { size, width };
      }
      return size;
    },
  });

  // An entry the keys moved to is focused once its row is drawn.
  useLayoutEffect(() => {
    const index = pendingFocus.current;
    if (index === null) return;
    const target = containerRef.current?.querySelector<HTMLElement>(
      `[${ENTRY_ATTRIBUTE}="${index}"]`,
    );
    if (!target) return;
    pendingFocus.current = null;
    target.focus({ preventScroll: true });
  });

  const moveTo = (index: number) => {
    const next = Math.max(0, Math.min(count - 1, index));
    pendingFocus.current = next;
    setFocused(next);
    virtualizer.scrollToIndex(Math.floor(next / columns), { align: "auto" });
    const target = containerRef.current?.querySelector<HTMLElement>(
      `[${ENTRY_ATTRIBUTE}="${next}"]`,
    );
    if (target) {
      pendingFocus.current = null;
      target.focus({ preventScroll: true });
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    // Only from an entry's own focus target: a control inside a card keeps its keys.
    if (!(event.target instanceof Element) || !event.target.hasAttribute(ENTRY_ATTRIBUTE)) return;
    const at = entryOf(event.target);
    if (at === null) return;
    const viewRows = Math.max(
      1,
      Math.floor((scrollElement?.clientHeight || window.innerHeight) / (guess() + gap)),
    );
    const steps: Record<string, number> = {
      ArrowRight: columns > 1 ? 1 : 0,
      ArrowLeft: columns > 1 ? -1 : 0,
      ArrowDown: columns,
      ArrowUp: -columns,
      PageDown: viewRows * columns,
      PageUp: -viewRows * columns,
      Home: -at,
      End: count - 1 - at,
    };
    const step = steps[event.key];
    if (step === undefined || step === 0) return;
    event.preventDefault();
    moveTo(at + step);
  };

  const onFocus = (event: React.FocusEvent<HTMLElement>) => {
    const at = entryOf(event.target);
    if (at !== null && at !== focused) setFocused(at);
  };

  return { virtualizer, columns, onKeyDown, onFocus, containerRef };
}
