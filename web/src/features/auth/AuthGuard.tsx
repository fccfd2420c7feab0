import { Outlet } from "react-router";

/** Lets every page through until sign-in is in place. */
export function AuthGuard() {
  return <Outlet />;
}
