import { LoaderCircle } from "lucide-react";
import { useEffect } from "react";
import { useNavigate, useNavigation } from "react-router";
import { useProfiles } from "@/api/profiles";
import { findGlobalProfile, profileRoute } from "./programs";

/** Opens the global profile (or the first) as soon as the list is there. */
export function ProfileRedirect() {
  const navigate = useNavigate();
  const { data } = useProfiles();
  // A page the user went to whose code is still loading keeps this one on screen; the list
  // arriving then must not take the user back.
  const idle = useNavigation().state === "idle";
  useEffect(() => {
    const target = idle && data && (findGlobalProfile(data) ?? data[0]);
    if (target) void navigate(profileRoute(target.id), { replace: true });
  }, [data, idle, navigate]);
  return (
    <div className="grid h-full place-items-center" role="status">
      <LoaderCircle className="size-5 animate-spin text-muted-foreground" />
    </div>
  );
}
