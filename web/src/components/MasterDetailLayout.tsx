import type { ReactNode } from "react";

interface MasterDetailLayoutProps {
  listPane: ReactNode;
  detailPane: ReactNode;
  detailKey?: string;
}

/** A fixed list on the left and the chosen item's pane, which fades in when it changes. */
export function MasterDetailLayout({
  listPane,
  detailPane,
  detailKey = "detail",
}: MasterDetailLayoutProps) {
  return (
    <div className="-m-6 flex h-[calc(100%+3rem)] min-h-0">
      <aside className="flex w-72 shrink-0 flex-col border-r">{listPane}</aside>
      <div className="min-w-0 flex-1 overflow-auto">
        <div key={detailKey} className="h-full animate-[detail-in_150ms_ease-out]">
          {detailPane}
        </div>
      </div>
    </div>
  );
}
