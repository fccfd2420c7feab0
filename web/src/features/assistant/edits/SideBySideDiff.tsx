// A read-only side-by-side diff in the code editor: before on the left, after on the right.
import { DiffEditor } from "@monaco-editor/react";
import { monacoEngine } from "@/features/scripts/editor/engine";
import { registerThemes } from "@/features/scripts/editor/themes";
import { resolveAutoTheme, useEditorPrefsStore } from "@/stores/editorPrefs";
import { useThemeStore } from "@/stores/theme";

export interface SideBySideDiffProps {
  before: string;
  after: string;
}

export function SideBySideDiff({ before, after }: SideBySideDiffProps) {
  const prefs = useEditorPrefsStore();
  const appTheme = useThemeStore((s) => s.resolvedTheme);
  return (
    <DiffEditor
      original={before}
      modified={after}
      language="javascript"
      theme={resolveAutoTheme(prefs.editorTheme, appTheme)}
      beforeMount={() => registerThemes(monacoEngine)}
      options={{
        readOnly: true,
        originalEditable: false,
        renderSideBySide: true,
        minimap: { enabled: false },
        fontSize: prefs.fontSize - 1,
        scrollBeyondLastLine: false,
        automaticLayout: true,
      }}
    />
  );
}

export default SideBySideDiff;
