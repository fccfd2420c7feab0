import { memo, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useScrollParent } from "@/components/ScrollParent";
import { useVirtualRows } from "@/components/virtualRows";

/** A card's least width and the gap between cards (the grid's columns follow the pane). */
const MIN_CARD_WIDTH = 375;
const GAP = 12;
/** A row of cards without hotkeys, the most common kind, until a row is measured. */
const ROW_ESTIMATE = 165;

/** How many cards of at least the least width a row of `width` holds. */
export const columnsFor = (width: number): number =>
  Math.max(1, Math.floor((width + GAP) / (MIN_CARD_WIDTH + GAP)));

/** The index of the card an event happened in, or null outside the cards. */
export function cardIndexOf(target: EventTarget | null): number | null {
  const card = target instanceof Element ? target.closest<HTMLElement>("[data-card-index]") : null;
  return card ? Number(card.dataset.cardIndex) : null;
}

interface RowProps<T extends { id: string }> {
  items: readonly T[];
  row: number;
  columns: number;
  renderCard: (item: T, index: number) => ReactNode;
}

/** One row's cards; drawn again only when they change, not at each step of a scroll. */
const CardRow = memo(function CardRow<T extends { id: string }>({
  items,
  row,
  columns,
  renderCard,
}: RowProps<T>) {
  return items.slice(row * columns, (row + 1) * columns).map((item, i) => {
    const index = row * columns + i;
    return (
      <div
        key={item.id}
        role="listitem"
        aria-setsize={items.length}
        aria-posinset={index + 1}
        data-card-index={index}
      >
        {renderCard(item, index)}
      </div>
    );
  });
}) as <T extends { id: string }>(props: RowProps<T>) => ReactNode;

interface CardGridProps<T extends { id: string }> {
  items: readonly T[];
  label: string;
  renderCard: (item: T, index: number) => ReactNode;
}

/**
 * The cards in rows, only the rows in view (and a few either side) drawn: a profile of
 * thousands of macros shows as fast, and holds as few elements, as one of a dozen.
 */
export function CardGrid<T extends { id: string }>({ items, label, renderCard }: CardGridProps<T>) {
  const scroller = useScrollParent();
  // Null until the grid's width is read (in the layout step after its first commit, before
  // any paint): cards drawn in one column first would be drawn again in the real columns.
  const [width, setWidth] = useState<number | null>(null);
  const [margin, setMargin] = useState(0);
  const columns = columnsFor(width ?? 0);
  const { virtualizer, onKeyDown, onFocus, containerRef } = useVirtualRows({
    count: width === null ? 0 : items.length,
    columns,
    scrollElement: scroller,
    estimate: ROW_ESTIMATE,
    gap: GAP,
    scrollMargin: margin,
  });

  // The columns follow the pane's width; the rows begin below the header.
  const measured = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const grid = measured.current;
    if (!grid) return;
    const read = () => {
      setWidth(grid.clientWidth);
      if (scroller) {
        const top =
          grid.getBoundingClientRect().top -
          scroller.getBoundingClientRect().top +
          scroller.scrollTop;
        setMargin(Math.max(0, Math.round(top)));
      }
    };
    read();
    const observer = new ResizeObserver(read);
    observer.observe(grid);
    if (scroller) observer.observe(scroller);
    return () => observer.disconnect();
  }, [scroller]);

  const rows = virtualizer.getVirtualItems();
  return (
    <div ref={measured}>
      <div
        ref={containerRef}
        role="list"
        aria-label={label}
        data-testid="macro-grid"
        onKeyDown={onKeyDown}
        onFocus={onFocus}
        className="relative w-full"
        style={{ height: virtualizer.getTotalSize() }}
      >
        {rows.map((row) => (
          <div
            key={row.key}
            data-index={row.index}
            ref={virtualizer.measureElement}
            className="absolute top-0 left-0 grid w-full gap-3"
            style={{
              gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
              transform: `translateY(${row.start - virtualizer.options.scrollMargin}px)`,
              // A row drawn while scrolling lays out alone (a running card's mark may overhang).
              contain: "layout style",
            }}
          >
            <CardRow items={items} row={row.index} columns={columns} renderCard={renderCard} />
          </div>
        ))}
      </div>
    </div>
  );
}
