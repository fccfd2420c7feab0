import { create } from "zustand";
import type { AvailableUpdate } from "@/features/updates/updater";

interface UpdateState {
  /** The latest update a check found; once known it stays known until the application restarts. */
  availableUpdate: AvailableUpdate | null;
  setAvailableUpdate: (update: AvailableUpdate) => void;
}

export const useUpdateStore = create<UpdateState>()((set) => ({
  availableUpdate: null,
  setAvailableUpdate: (update) => set({ availableUpdate: update }),
}));
