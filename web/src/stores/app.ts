import { create } from "zustand";
import { invoke } from "@/bridge";

/** A script as the core needs it to run. */
export interface RunnableScript {
  id: string;
  body: string;
  enabled: boolean;
  state?: Record<string, unknown>;
}

interface AppState {
  /** The user's scripts, as last loaded from the cloud service. */
  scripts: RunnableScript[];
  setScripts: (scripts: RunnableScript[]) => void;
}

export const useAppStore = create<AppState>()((set) => ({
  scripts: [],
  setScripts: (scripts) => set({ scripts }),
}));

/** Starts every enabled script; the core ignores one that already runs. */
export async function startEnabledScripts(): Promise<void> {
  const enabled = useAppStore.getState().scripts.filter((s) => s.enabled);
  const results = await Promise.allSettled(
    enabled.map((s) =>
      invoke("run_script", {
        scriptId: s.id,
        scriptBody: s.body,
        ...(s.state ? { scriptState: s.state } : {}),
      }),
    ),
  );
  const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failed) throw failed.reason;
}
