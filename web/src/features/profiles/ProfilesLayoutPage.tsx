import { useState } from "react";
import { Outlet, useParams } from "react-router";
import { MasterDetailLayout } from "@/components/MasterDetailLayout";
import { ScrollParentProvider } from "@/components/ScrollParent";
import { ProfileRedirect } from "./ProfileRedirect";
import { ProfileSidebar } from "./ProfileSidebar";

export function ProfilesLayoutPage() {
  const { profileId } = useParams();
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  return (
    <MasterDetailLayout
      listPane={<ProfileSidebar />}
      detailKey={profileId ?? "redirect"}
      detailPane={
        <div ref={setScroller} className="h-full overflow-auto p-6" data-testid="detail-pane">
          <ScrollParentProvider value={scroller}>
            {profileId ? <Outlet /> : <ProfileRedirect />}
          </ScrollParentProvider>
        </div>
      }
    />
  );
}
