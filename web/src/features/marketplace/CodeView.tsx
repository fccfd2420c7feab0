// The read-only code editor of the code preview; loading it loads the code editor.
import Editor from "@monaco-editor/react";
import { resolveAutoTheme, useEditorPrefsStore } from "@/stores/editorPrefs";
import { useThemeStore } from "@/stores/theme";
import "@/features/scripts/editor/engine";
import { registerThemes } from "@/features/scripts/editor/themes";

export interface CodeViewProps {
  code: string;
  height: number;
  /** While collapsed the vertical scroll bar is hidden. */
  collapsed: boolean;
}

export default function CodeView({ code, height, collapsed }: CodeViewProps) {
  const editorTheme = useEditorPrefsStore((s) => s.editorTheme);
  const appTheme = useThemeStore((s) => s.resolvedTheme);
  return (
    <Editor
      height={height}
      language="javascript"
      value={code}
      theme={resolveAutoTheme(editorTheme, appTheme)}
      beforeMount={registerThemes}
      options={{
        readOnly: true,
        domReadOnly: true,
        fontSize: 12,
        lineHeight: 19,
        padding: { top: 8, bottom: 8 },
        lineNumbers: "on",
        folding: false,
        minimap: { enabled: false },
        overviewRulerLanes: 0,
        overviewRulerBorder: false,
        hideCursorInOverviewRuler: true,
        renderLineHighlight: "none",
        scrollBeyondLastLine: false,
        contextmenu: false,
        automaticLayout: true,
        scrollbar: { vertical: collapsed ? "hidden" : "auto", alwaysConsumeMouseWheel: false },
      }}
    />
  );
}
