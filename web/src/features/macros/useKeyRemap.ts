// Re-keying a step: the next key pressed (Escape cancels) becomes the step's key.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type Dispatch,
  type SetStateAction,
} from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";
import { listen, release, type UnlistenFn } from "@/bridge";
import { LLKHF_UP, remapStep, type TaggedStep } from "./steps";

const VK_ESCAPE = 27;

export function useKeyRemap(steps: TaggedStep[], setSteps: Dispatch<SetStateAction<TaggedStep[]>>) {
  const { t } = useTranslation();
  // The step being re-keyed, by its tag: it is followed wherever edits move it.
  const [remapUid, setRemapUid] = useState<string | null>(null);
  const remapSub = useRef<Promise<UnlistenFn> | null>(null);
  const dropRemapListener = useCallback(() => {
    if (remapSub.current) release(remapSub.current);
    remapSub.current = null;
  }, []);
  useEffect(() => dropRemapListener, [dropRemapListener]);

  const requestRemap = (index: number) => {
    const uid = steps[index]?._uid;
    if (uid === undefined) return;
    dropRemapListener();
    setRemapUid(uid);
    toast(t("editor.pressKey"));
    const sub = listen("key-event", ({ payload }) => {
      if (payload.flags & LLKHF_UP || remapSub.current !== sub) return;
      dropRemapListener();
      setRemapUid(null);
      if (payload.virtual_key === VK_ESCAPE) {
        toast(t("editor.remapCancelled"));
        return;
      }
      setSteps((list) => list.map((s) => (s._uid === uid ? remapStep(s, payload) : s)));
      toast.success(t("editor.keyUpdated"));
    });
    remapSub.current = sub;
  };
  const remapIndex = remapUid === null ? -1 : steps.findIndex((s) => s._uid === remapUid);
  // The step went (deleted, cleared): its remap ends with it.
  const remapping = remapIndex >= 0;
  useEffect(() => {
    if (!remapping) dropRemapListener();
  }, [remapping, dropRemapListener]);

  return { requestRemap, remapping, remapIndex };
}

/**
 * While the core takes the keyboard (recording, remapping), keys pressed here are its input,
 * not the page's: a Space must not press the focused "Stop Recording".
 */
export function useKeyboardTaken(taken: boolean): void {
  useEffect(() => {
    if (!taken) return;
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    document.addEventListener("keydown", swallow, true);
    document.addEventListener("keyup", swallow, true);
    return () => {
      document.removeEventListener("keydown", swallow, true);
      document.removeEventListener("keyup", swallow, true);
    };
  }, [taken]);
}
