import { create } from "zustand";
import type { UserRecord } from "@/api/client";

interface AuthState {
  user: UserRecord | null;
  isLoggedIn: boolean;
  setUser: (user: UserRecord | null) => void;
  logout: () => void;
}

/** The signed-in user; nothing of it is stored. */
export const useAuthStore = create<AuthState>()((set) => ({
  user: null,
  isLoggedIn: false,
  setUser: (user) => set({ user, isLoggedIn: user !== null }),
  logout: () => set({ user: null, isLoggedIn: false }),
}));
