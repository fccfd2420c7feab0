import { Navigate } from "react-router";

/** Until sign-in is in place there is nothing to sign in to. */
export function LoginPage() {
  return <Navigate to="/macros" replace />;
}
