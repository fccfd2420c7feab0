// Recording a macro: the core sends each input as a "recorded-event" while it records, and
// the page appends them as steps.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { invoke, listen, release, type UnlistenFn } from "@/bridge";
import { isStopClick, tagEvent, type TaggedStep } from "./steps";

export function useRecording(stepCount: number, setSteps: Dispatch<SetStateAction<TaggedStep[]>>) {
  const [recording, setRecording] = useState(false);
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [elapsed, setElapsed] = useState(0);
  // How many steps there were when the recording started: the rest are new.
  const [startCount, setStartCount] = useState(0);
  // The click that stops the recording is not a step of it.
  const overRecordButton = useRef(false);
  const recordSub = useRef<Promise<UnlistenFn> | null>(null);
  const endRecordListener = () => {
    if (recordSub.current) release(recordSub.current);
    recordSub.current = null;
  };

  // A start or stop under way: a second press before the core answers waits for nothing
  // and subscribes nothing (it would add every step twice).
  const toggling = useRef(false);
  const toggleRecording = async () => {
    if (toggling.current) return;
    toggling.current = true;
    try {
      if (!recording) {
        setStartCount(stepCount);
        // Listening first: the core may send the first step as soon as it starts.
        recordSub.current = listen("recorded-event", ({ payload }) => {
          if (isStopClick(payload, overRecordButton.current)) return;
          setSteps((list) => [...list, tagEvent(payload)]);
        });
        await recordSub.current;
        await invoke("start_recording");
        setElapsed(0);
        setRecording(true);
        setStartedAt(Date.now());
      } else {
        await invoke("stop_recording");
        endRecordListener();
        setRecording(false);
        setStartedAt(null);
      }
    } catch (err) {
      console.error("Recording toggle failed:", err);
      endRecordListener();
      setRecording(false);
      setStartedAt(null);
    } finally {
      toggling.current = false;
    }
  };

  useEffect(() => {
    if (startedAt === null) return;
    const timer = setInterval(() => setElapsed(Date.now() - startedAt), 100);
    return () => clearInterval(timer);
  }, [startedAt]);

  // Leaving during a recording stops it: nobody would see what it records.
  const recordingNow = useRef(false);
  useEffect(() => {
    recordingNow.current = recording;
  }, [recording]);
  useEffect(
    () => () => {
      if (recordSub.current) release(recordSub.current);
      if (recordingNow.current) {
        invoke("stop_recording").catch((err: unknown) =>
          console.error("Recording toggle failed:", err),
        );
      }
    },
    [],
  );

  /** Handlers for the record button, so its own stop click is left out. */
  const recordButtonPointer = {
    onPointerEnter: () => (overRecordButton.current = true),
    onPointerLeave: () => (overRecordButton.current = false),
  };

  return { recording, elapsed, startCount, setStartCount, toggleRecording, recordButtonPointer };
}
