// The editor tab's panes: the editor (and the side panel beside it, when one is given) above,
// the output below. Each group keeps the sizes the user last dragged it to.
import type { ReactNode } from "react";
import { Group, Panel, Separator, type Layout } from "react-resizable-panels";
import { cn } from "@/lib/cn";

export const VERTICAL_GROUP = "scripts-editor-vertical";
export const HORIZONTAL_GROUP = "scripts-editor-horizontal";

/** Where a group's layout is kept in local storage. */
export const layoutKey = (groupId: string) => `quorvanel.panelLayout.${groupId}`;

export function loadLayout(groupId: string): Layout | undefined {
  try {
    const raw = window.localStorage.getItem(layoutKey(groupId));
    if (raw === null) return undefined;
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
    const entries = Object.entries(parsed as Record<string, unknown>);
    if (!entries.every(([, v]) => typeof v === "number" && Number.isFinite(v))) return undefined;
    return Object.fromEntries(entries) as Layout;
  } catch {
    return undefined;
  }
}

function saveLayout(groupId: string, layout: Layout): void {
  try {
    window.localStorage.setItem(layoutKey(groupId), JSON.stringify(layout));
  } catch {
    // a full or refused storage only loses the sizes
  }
}

/**
 * The handle between two panes: a line with a grip in its middle, always drawn so the user
 * sees where to drag, tinted under the pointer and while dragged.
 */
function Handle({ vertical }: { vertical: boolean }) {
  return (
    <Separator
      data-testid="resize-handle"
      className={cn(
        "group relative flex shrink-0 items-center justify-center bg-transparent transition-colors hover:bg-primary/15 data-[separator=hover]:bg-primary/15 data-[separator=active]:bg-primary/25",
        vertical ? "h-2 flex-col" : "w-2",
      )}
    >
      <span
        aria-hidden
        className={cn("absolute bg-border", vertical ? "inset-x-0 h-px" : "inset-y-0 w-px")}
      />
      <span
        aria-hidden
        className={cn(
          "relative rounded-full bg-muted-foreground/50 group-hover:bg-primary/70",
          vertical ? "h-1 w-8" : "h-8 w-1",
        )}
      />
    </Separator>
  );
}

interface EditorLayoutProps {
  editor: ReactNode;
  /** The side panel beside the editor (the assistant); the editor takes the width without. */
  side?: ReactNode;
  output: ReactNode;
}

export function EditorLayout({ editor, side, output }: EditorLayoutProps) {
  return (
    <Group
      id={VERTICAL_GROUP}
      orientation="vertical"
      className="h-full min-h-0"
      defaultLayout={loadLayout(VERTICAL_GROUP)}
      onLayoutChanged={(layout) => saveLayout(VERTICAL_GROUP, layout)}
    >
      <Panel id="top" defaultSize="70" minSize="20" className="min-h-0">
        <Group
          id={HORIZONTAL_GROUP}
          orientation="horizontal"
          className="h-full"
          defaultLayout={side ? loadLayout(HORIZONTAL_GROUP) : undefined}
          onLayoutChanged={(layout) => {
            if (side) saveLayout(HORIZONTAL_GROUP, layout);
          }}
        >
          <Panel id="editor" defaultSize={side ? "62" : "100"} minSize="35" className="min-w-0">
            {editor}
          </Panel>
          {side ? (
            <>
              <Handle vertical={false} />
              <Panel id="side" defaultSize="38" minSize="22" className="min-w-0">
                {side}
              </Panel>
            </>
          ) : null}
        </Group>
      </Panel>
      <Handle vertical />
      <Panel id="output" defaultSize="30" minSize="15" className="min-h-0">
        <div className="h-full overflow-auto">{output}</div>
      </Panel>
    </Group>
  );
}
