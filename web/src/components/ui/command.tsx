// A searchable command menu inside the shared Radix dialog. Its list draws only the rows in
// view, so a menu of ten thousand records opens, filters and moves as fast as one of ten;
// the selection is the input's active descendant and the keys move it over rows not drawn.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { useVirtualizer } from "@tanstack/react-virtual";
import { defaultFilter } from "cmdk";
import { Search } from "lucide-react";
import {
  useCallback,
  useDeferredValue,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ComponentProps,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { observeRect } from "@/components/virtualRows";
import { cn } from "@/lib/cn";
import { HeldKeysTarget, keepFocusInOpenedDialog } from "./keyHold";

interface CommandDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** For assistive technology; not shown. */
  title: string;
  description: string;
  children: ReactNode;
}

export function CommandDialog({
  open,
  onOpenChange,
  title,
  description,
  children,
}: CommandDialogProps) {
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[1px]" />
        <DialogPrimitive.Content
          data-testid="command-palette"
          onCloseAutoFocus={keepFocusInOpenedDialog}
          className={cn(
            "fixed top-[14%] left-1/2 z-50 w-[calc(100vw-2rem)] max-w-xl -translate-x-1/2",
            "overflow-hidden rounded-xl border bg-popover text-popover-foreground shadow-2xl",
          )}
        >
          <DialogPrimitive.Title className="sr-only">{title}</DialogPrimitive.Title>
          <DialogPrimitive.Description className="sr-only">
            {description}
          </DialogPrimitive.Description>
          {children}
          <HeldKeysTarget />
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}

export interface CommandEntry {
  /** The text the search matches; unique in the menu. */
  value: string;
  /** The row's inside, drawn only while the row is in view. */
  render: () => ReactNode;
  className?: string;
  /** Marked as the page's own (the record being edited). */
  current?: boolean;
  onSelect: () => void;
}

export interface CommandSection {
  heading: string;
  entries: readonly CommandEntry[];
  /** Left out while something is searched (the recent entries). */
  onlyWithoutSearch?: boolean;
}

/** Row heights: fixed, so nothing is measured while the list scrolls. */
const ENTRY_HEIGHT = 32;
const HEADING_HEIGHT = 28;
/** The line between sections, with its margins; shown only while nothing is searched. */
const SEPARATOR_HEIGHT = 9;
const LIST_PADDING = 6;
const LIST_HEIGHT = 400;
/** Rows drawn either side of the view, so a fast scroll finds them there. */
const OVERSCAN = 8;

type Row =
  | { kind: "heading"; section: number; separator: boolean }
  | { kind: "entry"; section: number; entry: CommandEntry; index: number; position: number };

interface Filtered {
  sections: { heading: string; top: number; size: number; rowCount: number }[];
  rows: Row[];
  /** The entries in the order shown, and each one's row. */
  entries: CommandEntry[];
  entryRows: number[];
  indexOf: Map<string, number>;
}

/**
 * The sections and entries that match `search` by the menu's fuzzy score. With a search,
 * entries go best first within their section, sections by their best entry, and empty
 * sections are left out; without one everything shows in its order, with lines between.
 */
export function filterSections(sections: readonly CommandSection[], search: string): Filtered {
  let kept: { heading: string; entries: readonly CommandEntry[] }[];
  if (search === "") {
    kept = sections.filter((s) => s.entries.length > 0);
  } else {
    const scored = sections
      .filter((s) => !s.onlyWithoutSearch)
      .map((section, order) => {
        const matches = section.entries
          .map((entry) => ({ entry, score: defaultFilter(entry.value, search) }))
          .filter((m) => m.score > 0)
          .sort((a, b) => b.score - a.score);
        return { section, order, matches, best: matches[0]?.score ?? 0 };
      });
    kept = scored
      .filter((s) => s.matches.length > 0)
      .sort((a, b) => b.best - a.best || a.order - b.order)
      .map((s) => ({ heading: s.section.heading, entries: s.matches.map((m) => m.entry) }));
  }
  const rows: Row[] = [];
  const entries: CommandEntry[] = [];
  const entryRows: number[] = [];
  const indexOf = new Map<string, number>();
  let top = LIST_PADDING;
  const shown = kept.map((section, i) => {
    const firstRow = rows.length;
    const separator = search === "" && i > 0;
    rows.push({ kind: "heading", section: i, separator });
    section.entries.forEach((entry, position) => {
      indexOf.set(entry.value, entries.length);
      entryRows.push(rows.length);
      rows.push({ kind: "entry", section: i, entry, index: entries.length, position });
      entries.push(entry);
    });
    const size =
      (separator ? SEPARATOR_HEIGHT : 0) + HEADING_HEIGHT + section.entries.length * ENTRY_HEIGHT;
    const placed = { heading: section.heading, top, size, rowCount: rows.length - firstRow };
    top += size;
    return placed;
  });
  return { sections: shown, rows, entries, entryRows, indexOf };
}

const rowHeight = (row: Row) =>
  row.kind === "entry" ? ENTRY_HEIGHT : HEADING_HEIGHT + (row.separator ? SEPARATOR_HEIGHT : 0);

interface CommandMenuProps {
  /** For assistive technology: the menu's and its list's name. */
  label: string;
  sections: readonly CommandSection[];
  search: string;
  onSearch: (search: string) => void;
  placeholder: string;
  /** Shown when nothing matches. */
  empty: ReactNode;
  /** Below the list. */
  footer?: ReactNode;
  onKeyDown?: (event: KeyboardEvent<HTMLDivElement>) => void;
  onPointerMoveCapture?: ComponentProps<"div">["onPointerMoveCapture"];
}

/**
 * A search field over a list of sections. The arrow keys, Home, End and Page Up/Down move
 * the selection, Enter runs it, the pointer selects what it rests on, a click runs it.
 */
export function CommandMenu({
  label,
  sections,
  search,
  onSearch,
  placeholder,
  empty,
  footer,
  onKeyDown,
  onPointerMoveCapture,
}: CommandMenuProps) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  // The field echoes each key at once; the list follows when it has been filtered.
  const filterBy = useDeferredValue(search);
  const filtered = useMemo(() => filterSections(sections, filterBy), [sections, filterBy]);
  // A selection belongs to the search it was made in: a new search selects its first entry.
  const [chosen, setChosen] = useState<{ search: string; value: string } | null>(null);
  const selected =
    chosen !== null && chosen.search === filterBy && filtered.indexOf.has(chosen.value)
      ? filtered.indexOf.get(chosen.value)!
      : filtered.entries.length > 0
        ? 0
        : -1;
  const selectedRow = selected >= 0 ? filtered.entryRows[selected]! : -1;

  // The selected row stays drawn while out of view: the field names it as its descendant.
  const rangeExtractor = useCallback(
    (range: { startIndex: number; endIndex: number; overscan: number; count: number }) => {
      const start = Math.max(range.startIndex - range.overscan, 0);
      const end = Math.min(range.endIndex + range.overscan, range.count - 1);
      const drawn: number[] = [];
      for (let i = start; i <= end; i++) drawn.push(i);
      if (selectedRow >= 0 && (selectedRow < start || selectedRow > end)) {
        drawn.push(selectedRow);
        drawn.sort((a, b) => a - b);
      }
      return drawn;
    },
    [selectedRow],
  );
  // The virtualizer changes in place; the list re-renders at each scroll step it reports.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer<HTMLDivElement, Element>({
    count: filtered.rows.length,
    getScrollElement: () => scroller,
    estimateSize: (i) => rowHeight(filtered.rows[i]!),
    getItemKey: (i) => {
      const row = filtered.rows[i]!;
      return row.kind === "entry" ? `e:${row.entry.value}` : `h:${row.section}`;
    },
    paddingStart: LIST_PADDING,
    paddingEnd: LIST_PADDING,
    overscan: OVERSCAN,
    rangeExtractor,
    observeElementRect: observeRect,
    initialRect: { width: 0, height: LIST_HEIGHT },
  });

  // A new search shows its best entries from the top.
  useLayoutEffect(() => {
    virtualizer.scrollToOffset(0);
  }, [filterBy, virtualizer]);

  const choose = (index: number, reveal: boolean) => {
    const entry = filtered.entries[index];
    if (!entry) return;
    setChosen({ search: filterBy, value: entry.value });
    if (!reveal) return;
    const row = filtered.entryRows[index]!;
    // The first entry of a section brings its heading into view with it.
    const top = filtered.rows[row - 1]?.kind === "heading" ? row - 1 : row;
    const scrollTop = scroller?.scrollTop ?? 0;
    const start = virtualizer.getOffsetForIndex(top, "start")?.[0] ?? 0;
    if (start < scrollTop) virtualizer.scrollToIndex(top, { align: "start" });
    // The last entry shows the list's padding below it, as a scroll to the end does.
    else if (row === filtered.rows.length - 1) {
      const view = scroller?.clientHeight || LIST_HEIGHT;
      virtualizer.scrollToOffset(Math.max(0, virtualizer.getTotalSize() - view));
    } else virtualizer.scrollToIndex(row, { align: "auto" });
  };

  const run = () => {
    // Keys typed faster than the list follows: what is in the field is what runs.
    const typed = input.current?.value ?? search;
    const entry =
      typed === filterBy ? filtered.entries[selected] : filterSections(sections, typed).entries[0];
    entry?.onSelect();
  };

  const handleKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented || event.nativeEvent.isComposing) return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const last = filtered.entries.length - 1;
    const page = Math.max(1, Math.floor(LIST_HEIGHT / ENTRY_HEIGHT) - 1);
    const moves: Record<string, number> = {
      ArrowDown: Math.min(last, selected + 1),
      ArrowUp: Math.max(0, selected - 1),
      PageDown: Math.min(last, selected + page),
      PageUp: Math.max(0, selected - page),
      Home: 0,
      End: last,
    };
    if (event.key === "Enter") {
      event.preventDefault();
      run();
      return;
    }
    const to = moves[event.key];
    if (to === undefined) return;
    event.preventDefault();
    if (last >= 0) choose(to, true);
  };

  const listId = `${id}-list`;
  const optionId = (index: number) => `${id}-option-${index}`;
  const drawn = virtualizer.getVirtualItems();
  const bySection = new Map<number, typeof drawn>();
  for (const item of drawn) {
    const section = filtered.rows[item.index]!.section;
    const list = bySection.get(section);
    if (list) list.push(item);
    else bySection.set(section, [item]);
  }

  return (
    <div
      className="flex flex-col text-sm outline-none"
      onKeyDown={handleKeyDown}
      onPointerMoveCapture={onPointerMoveCapture}
    >
      <div className="flex items-center gap-2 border-b px-3.5">
        <Search className="size-4 shrink-0 text-muted-foreground" aria-hidden />
        <input
          ref={input}
          role="combobox"
          aria-label={label}
          aria-expanded
          aria-autocomplete="list"
          aria-controls={listId}
          aria-activedescendant={selected >= 0 ? optionId(selected) : undefined}
          autoComplete="off"
          autoCorrect="off"
          spellCheck={false}
          value={search}
          onChange={(e) => onSearch(e.target.value)}
          placeholder={placeholder}
          className="h-11 w-full bg-transparent text-sm outline-none placeholder:text-muted-foreground"
        />
      </div>
      {filtered.entries.length === 0 ? (
        <div className="py-8 text-center text-sm text-muted-foreground">{empty}</div>
      ) : null}
      <div
        ref={setScroller}
        id={listId}
        role="listbox"
        aria-label={label}
        tabIndex={-1}
        className="overflow-x-hidden overflow-y-auto overscroll-contain px-1.5"
        style={{ maxHeight: LIST_HEIGHT }}
        hidden={filtered.entries.length === 0}
      >
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {filtered.sections.map((section, s) => {
            const rows = bySection.get(s);
            if (!rows) return null;
            const { top } = section;
            return (
              <div
                key={`${section.heading}-${s}`}
                role="group"
                aria-label={section.heading}
                className="absolute inset-x-0"
                style={{ top, height: section.size }}
              >
                {rows.map((item) => {
                  const row = filtered.rows[item.index]!;
                  const style = {
                    height: item.size,
                    transform: `translateY(${item.start - top}px)`,
                  };
                  if (row.kind === "heading") {
                    return (
                      <div
                        key={item.key}
                        aria-hidden
                        className="absolute inset-x-0 top-0 flex flex-col justify-end"
                        style={style}
                      >
                        {row.separator && <div className="mx-1 my-1 h-px shrink-0 bg-border" />}
                        <div className="h-7 px-2 pt-2 pb-1 text-[11px] leading-4 font-medium text-muted-foreground">
                          {section.heading}
                        </div>
                      </div>
                    );
                  }
                  const isSelected = row.index === selected;
                  return (
                    <div
                      key={item.key}
                      id={optionId(row.index)}
                      role="option"
                      aria-selected={isSelected}
                      aria-setsize={section.rowCount - 1}
                      aria-posinset={row.position + 1}
                      data-selected={isSelected || undefined}
                      data-current={row.entry.current || undefined}
                      onPointerMove={() => {
                        if (!isSelected) choose(row.index, false);
                      }}
                      onClick={() => row.entry.onSelect()}
                      className={cn(
                        "absolute inset-x-0 top-0 flex cursor-default items-center gap-2.5 rounded-md px-2 text-sm outline-none select-none",
                        "data-[selected]:bg-accent data-[selected]:text-accent-foreground",
                        "[&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground",
                        row.entry.className,
                      )}
                      style={style}
                    >
                      {row.entry.render()}
                    </div>
                  );
                })}
              </div>
            );
          })}
        </div>
      </div>
      {footer}
    </div>
  );
}

/** Text at the right end of an entry. */
export function CommandHint({ className, ...props }: ComponentProps<"span">) {
  return (
    <span
      className={cn("ml-auto pl-3 text-xs whitespace-nowrap text-muted-foreground", className)}
      {...props}
    />
  );
}
