import { ChevronDown, ChevronUp } from "lucide-react";
import { lazy, Suspense, useState } from "react";
import { useTranslation } from "react-i18next";

export const CODE_COLLAPSED_LINES = 8;
const LINE_HEIGHT_PX = 19;
const PADDING_PX = 16;
const MAX_HEIGHT_PX = 500;

const CodeView = lazy(() => import("./CodeView"));

/** Lines shown × 19 px plus 16 px, at most 500 px. */
export const previewHeight = (lines: number) =>
  Math.min(lines * LINE_HEIGHT_PX + PADDING_PX, MAX_HEIGHT_PX);

export function CodePreview({ code }: { code: string }) {
  const { t } = useTranslation();
  const lines = code.split(/\r\n|\r|\n/).length;
  const long = lines > CODE_COLLAPSED_LINES;
  const [expanded, setExpanded] = useState(false);
  const collapsed = long && !expanded;
  const height = previewHeight(collapsed ? CODE_COLLAPSED_LINES : lines);
  return (
    <div className="overflow-hidden rounded-lg border">
      <div data-testid="code-preview" data-height={height} style={{ height }}>
        <Suspense
          fallback={
            <pre className="h-full overflow-hidden px-4 py-2 font-mono text-xs leading-[19px] text-muted-foreground">
              {code}
            </pre>
          }
        >
          <CodeView code={code} height={height} collapsed={collapsed} />
        </Suspense>
      </div>
      {long && (
        <button
          type="button"
          onClick={() => setExpanded((e) => !e)}
          className="flex w-full items-center justify-center gap-1 border-t bg-muted/40 py-1.5 text-xs font-medium text-muted-foreground hover:text-foreground"
        >
          {expanded ? <ChevronUp className="size-3.5" /> : <ChevronDown className="size-3.5" />}
          {expanded ? t("marketplace.showLess") : t("marketplace.showAll", { count: lines })}
        </button>
      )}
    </div>
  );
}
