import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@/bridge";
import { useBridgeEvent } from "@/bridge/useBridgeEvent";
import { currentWindow } from "@/bridge/window";
import { cn } from "@/lib/cn";
import { Tooltip } from "@/components/ui/tooltip";

// A failing window command leaves the window as it was; there is nothing to tell the user.
const ignore = () => {};

interface TitleBarButtonProps {
  onClick: () => void;
  label: string;
  className?: string;
  children: ReactNode;
}

export function TitleBarButton({ onClick, label, className, children }: TitleBarButtonProps) {
  return (
    <Tooltip content={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        onMouseDown={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
        className={cn(
          "inline-flex h-full w-11 items-center justify-center text-muted-foreground transition-colors",
          "hover:bg-foreground/8 hover:text-foreground",
          "focus-visible:-outline-offset-2",
          className,
        )}
      >
        {children}
      </button>
    </Tooltip>
  );
}

export function TitleBar() {
  const { t } = useTranslation();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    currentWindow.isMaximized().then((m) => live && setMaximized(m === true), ignore);
    return () => {
      live = false;
    };
  }, []);

  useBridgeEvent("window-resized", ({ payload }) => {
    if (typeof payload?.maximized === "boolean") setMaximized(payload.maximized);
    else currentWindow.isMaximized().then((m) => setMaximized(m === true), ignore);
  });

  const onDragAreaMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if (e.detail === 2) {
      invoke("main_window_toggle_maximize").catch(ignore);
      return;
    }
    currentWindow.startDragging().catch(ignore);
  };

  return (
    <header
      className="flex h-8 shrink-0 items-stretch border-b bg-muted select-none"
      data-testid="title-bar"
    >
      <div
        className="flex min-w-0 flex-1 items-center gap-2 pl-3"
        onMouseDown={onDragAreaMouseDown}
        data-testid="title-bar-drag"
      >
        <span aria-hidden className="grid size-3.5 place-items-center rounded-[4px] bg-primary">
          <span className="h-[1.5px] w-1.5 rounded-full bg-primary-foreground" />
        </span>
        <span className="truncate text-[11px] font-semibold tracking-wide text-foreground/80">
          Quorvanel
        </span>
      </div>
      <div className="flex items-stretch">
        <TitleBarButton
          label={t("titleBar.minimize")}
          onClick={() => void invoke("main_window_minimize").catch(ignore)}
        >
          <Minus className="size-4" strokeWidth={1.5} />
        </TitleBarButton>
        <TitleBarButton
          label={maximized ? t("titleBar.restore") : t("titleBar.maximize")}
          onClick={() => void invoke("main_window_toggle_maximize").catch(ignore)}
        >
          {maximized ? (
            <Copy className="size-3.5 -scale-x-100" strokeWidth={1.5} />
          ) : (
            <Square className="size-3.5" strokeWidth={1.5} />
          )}
        </TitleBarButton>
        <TitleBarButton
          label={t("titleBar.close")}
          onClick={() => void currentWindow.close().catch(ignore)}
          className="hover:bg-red-600 hover:text-white"
        >
          <X className="size-4" strokeWidth={1.5} />
        </TitleBarButton>
      </div>
    </header>
  );
}
