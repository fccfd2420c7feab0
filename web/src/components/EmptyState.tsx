import type { ReactNode } from "react";

interface EmptyStateProps {
  illustration: ReactNode;
  title: string;
  description?: string;
  action?: ReactNode;
}

export function EmptyState({ illustration, title, description, action }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center px-6 py-16 text-center">
      <div aria-hidden className="size-24 text-muted-foreground">
        {illustration}
      </div>
      <h2 className="mt-4 text-lg font-semibold">{title}</h2>
      {description && <p className="mt-1 max-w-sm text-sm text-muted-foreground">{description}</p>}
      {action && <div className="mt-5">{action}</div>}
    </div>
  );
}

/** The stroke of every empty-state drawing. */
export const illustrationLine = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.5,
  strokeLinecap: "round",
  strokeLinejoin: "round",
  opacity: 0.6,
} as const;

export function EmptyMacrosIllustration() {
  return (
    <svg viewBox="0 0 96 96" className="size-24">
      <rect x="14" y="20" width="68" height="56" rx="8" {...illustrationLine} />
      <path d="M26 38h30M26 48h44M26 58h22" {...illustrationLine} />
    </svg>
  );
}
