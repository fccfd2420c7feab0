import { LoaderCircle } from "lucide-react";
import { useEffect } from "react";
import { useNavigate } from "react-router";
import { useProfiles } from "@/api/profiles";
import { findGlobalProfile, profileRoute } from "./programs";

/** Opens the global profile (or the first) as soon as the list is there. */
export function ProfileRedirect() {
  const navigate = useNavigate();
  const { data } = useProfiles();
  useEffect(() => {
    const target = data && (findGlobalProfile(data) ?? data[0]);
    if (target) void navigate(profileRoute(target.id), { replace: true });
  }, [data, navigate]);
  return (
    <div className="grid h-full place-items-center" role="status">
      <LoaderCircle className="size-5 animate-spin text-muted-foreground" />
    </div>
  );
}
