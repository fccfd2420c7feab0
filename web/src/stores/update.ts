import { create } from "zustand";
import type { UpdateInfo } from "@/bridge/commands";

/** An update a check found: what the core said of it, and its install. */
export interface AvailableUpdate extends UpdateInfo {
  /** Downloads, verifies and installs this update; the running version stays until the restart. */
  downloadAndInstall: () => Promise<void>;
}

interface UpdateState {
  /** The latest update a check found; once known it stays known until the application restarts. */
  availableUpdate: AvailableUpdate | null;
  setAvailableUpdate: (update: AvailableUpdate) => void;
  /** The version installed in this run whose restart failed: it waits for a restart, not another install. */
  installedVersion: string | null;
  setInstalledVersion: (version: string) => void;
}

export const useUpdateStore = create<UpdateState>()((set) => ({
  availableUpdate: null,
  setAvailableUpdate: (update) => set({ availableUpdate: update }),
  installedVersion: null,
  setInstalledVersion: (installedVersion) => set({ installedVersion }),
}));
