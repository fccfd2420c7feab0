import { create } from "zustand";

interface UpdateState {
  /** Once an update is known it stays known until the application restarts. */
  available: boolean;
  markAvailable: () => void;
}

export const useUpdateStore = create<UpdateState>()((set) => ({
  available: false,
  markAvailable: () => set({ available: true }),
}));
