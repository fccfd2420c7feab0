import { FileWarning } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { cn } from "@/lib/cn";
import { Tooltip } from "@/components/ui/tooltip";

interface RecordBoundaryProps {
  /** Names the record in the notice, so the user can tell which one it is. */
  label: string;
  className?: string;
  children: ReactNode;
}

/**
 * Shows one stored record, or, when the record cannot be shown, a notice in its place:
 * a record from the service never takes the page down with it.
 */
export class RecordBoundary extends Component<RecordBoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`record ${this.props.label} cannot be shown:`, error, info.componentStack);
  }

  override render() {
    if (this.state.failed) {
      return <UnreadableRecord label={this.props.label} className={this.props.className} />;
    }
    return this.props.children;
  }
}

export function UnreadableRecord({ label, className }: { label: string; className?: string }) {
  const { t } = useTranslation();
  return (
    <div
      role="note"
      data-testid="unreadable-record"
      className={cn(
        "flex items-center gap-2.5 rounded-xl border border-dashed bg-muted/30 p-3.5 text-sm",
        className,
      )}
    >
      <FileWarning className="size-4 shrink-0 text-amber-600 dark:text-amber-400" />
      <span className="min-w-0">
        <span className="block font-medium">{t("records.unreadable")}</span>
        <Tooltip content={label}>
          <span className="block truncate text-xs text-muted-foreground">{label}</span>
        </Tooltip>
      </span>
    </div>
  );
}
