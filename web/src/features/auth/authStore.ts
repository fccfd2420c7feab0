import { create } from "zustand";
import type { UserRecord } from "@/api/client";

interface AuthState {
  user: UserRecord | null;
  isLoggedIn: boolean;
  /** Whether the sign-in is known: false at start until the kept one was restored or not. */
  known: boolean;
  setUser: (user: UserRecord | null) => void;
  /** The restore at start has answered, whatever it found. */
  setKnown: () => void;
  logout: () => void;
}

/** The signed-in user; nothing of it is stored. */
export const useAuthStore = create<AuthState>()((set) => ({
  user: null,
  isLoggedIn: false,
  known: false,
  setUser: (user) => set({ user, isLoggedIn: user !== null, known: true }),
  setKnown: () => set({ known: true }),
  logout: () => set({ user: null, isLoggedIn: false, known: true }),
}));

/** Runs `then` once the sign-in is known: at once, or when the restore at start has answered. */
export function whenSignInKnown(then: () => void): void {
  if (useAuthStore.getState().known) return then();
  const stop = useAuthStore.subscribe((s) => {
    if (!s.known) return;
    stop();
    then();
  });
}
