import { Outlet, useParams } from "react-router";
import { MasterDetailLayout } from "@/components/MasterDetailLayout";
import { ProfileRedirect } from "./ProfileRedirect";
import { ProfileSidebar } from "./ProfileSidebar";

export function ProfilesLayoutPage() {
  const { profileId } = useParams();
  return (
    <MasterDetailLayout
      listPane={<ProfileSidebar />}
      detailKey={profileId ?? "redirect"}
      detailPane={
        <div className="h-full overflow-auto p-6">
          {profileId ? <Outlet /> : <ProfileRedirect />}
        </div>
      }
    />
  );
}
