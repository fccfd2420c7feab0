import { TriangleAlert } from "lucide-react";
import { isRouteErrorResponse, useNavigate, useRouteError } from "react-router";
import { useTranslation } from "react-i18next";
import { Button } from "@/components/ui/button";

function describe(error: unknown): string | null {
  if (isRouteErrorResponse(error)) return error.statusText || null;
  if (error instanceof Error) return error.message || null;
  return null;
}

export function RouteErrorBoundary() {
  const { t } = useTranslation();
  const error = useRouteError();
  const navigate = useNavigate();
  return (
    <div role="alert" className="grid flex-1 place-items-center p-6">
      <div className="flex max-w-md flex-col items-center text-center">
        <div className="mb-4 grid size-11 place-items-center rounded-full bg-destructive/10 text-destructive-foreground">
          <TriangleAlert className="size-5" strokeWidth={1.75} />
        </div>
        <h1 className="text-lg font-semibold tracking-tight">{t("errorBoundary.title")}</h1>
        <p className="mt-1.5 text-sm break-words text-muted-foreground">
          {describe(error) ?? t("errorBoundary.unexpected")}
        </p>
        <Button className="mt-5" onClick={() => void navigate("/macros")}>
          {t("errorBoundary.goHome")}
        </Button>
      </div>
    </div>
  );
}
