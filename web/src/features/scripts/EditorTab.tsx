// The editor tab: the script's editor above its output. Stand-in until the editor lands.
import { forwardRef, useImperativeHandle, useState } from "react";
import type { ScriptRecord } from "@/api/scripts";
import { EditorLayout } from "./EditorLayout";

export interface EditorTabHandle {
  /** The editor's text, now counted as saved; undefined before the editor exists. */
  saveCurrent(): string | undefined;
}

interface EditorTabProps {
  script: ScriptRecord;
  visible: boolean;
  declarations: string | undefined;
  onSave: (body: string) => void;
}

export const EditorTab = forwardRef<EditorTabHandle, EditorTabProps>(function EditorTab(
  { script },
  ref,
) {
  const [text, setText] = useState(script.body ?? "");
  useImperativeHandle(ref, () => ({ saveCurrent: () => text }), [text]);
  return (
    <EditorLayout
      editor={
        <textarea
          aria-label="Script body"
          className="h-full w-full resize-none bg-background p-2 font-mono text-sm"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      }
      output={null}
    />
  );
});
