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
        // Opaque, so that the browser scrolls it as a layer of its own: a see-through one is
        // drawn again whole at each scroll step, every card on screen with it.
        <div
          ref={setScroller}
          className="h-full overflow-auto bg-background p-6"
          data-testid="detail-pane"
        >
          <ScrollParentProvider value={scroller}>
            {profileId ? <Outlet /> : <ProfileRedirect />}
          </ScrollParentProvider>
        </div>
      }
    />
  );
}
