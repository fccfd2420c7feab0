// The tools the interface's assistant panel runs, declared to the model as chat-completions
// functions. The names and arguments are the ones the panel reads; a tool the model invents
// gets "Unknown tool" back from the panel.

interface ToolSpec {
  name: string;
  description: string;
  properties?: Record<string, unknown>;
  required?: string[];
}

const int = (description: string) => ({ type: "integer", description });
const str = (description: string) => ({ type: "string", description });
const intent = str("A few words on what the edit does, shown to the user beside the pending edit.");
const docVersion = int(
  "The document_version the edit was computed against (from get_full_script).",
);

const SPECS: ToolSpec[] = [
  {
    name: "get_full_script",
    description:
      "Read the current editor buffer with 1-based line numbers, its document_version and the top-level functions. Call this before editing.",
  },
  {
    name: "get_console_logs",
    description: "Read the script's runtime log lines (the Script output panel).",
    properties: {
      limit: int("How many lines, 1 to 200 (default 50)."),
      mode: {
        type: "string",
        enum: ["head", "tail"],
        description: "head: the oldest lines; tail (default): the newest.",
      },
      contains: str("Only lines whose message contains this text (case-insensitive)."),
    },
  },
  { name: "clear_console_logs", description: "Clear the running script's log buffer." },
  {
    name: "get_runtime_state",
    description:
      "Read the script's persisted state (its saved settings-panel values and stored keys) as JSON.",
  },
  {
    name: "get_script_status",
    description: "Read whether the script is running, and its runtime status.",
  },
  {
    name: "run_script",
    description:
      "Restart the script from the current editor buffer. Refused while edits wait for the user's review.",
  },
  { name: "stop_script", description: "Stop the running script." },
  {
    name: "apply_script_edit",
    description: "Replace one exact occurrence of old_text with new_text in the buffer.",
    properties: {
      old_text: str("The text to find, copied exactly from the script (without line numbers)."),
      new_text: str("The replacement text."),
      occurrence: int("Which match to replace (1-based) when old_text occurs more than once."),
      match_mode: {
        type: "string",
        enum: ["literal", "normalized_whitespace"],
        description: "literal (default), or treat any run of whitespace as equal.",
      },
    },
    required: ["old_text", "new_text"],
  },
  {
    name: "apply_workspace_edit",
    description:
      "Apply several non-overlapping line/column range replacements at once (1-based; the end is exclusive).",
    properties: {
      document_version: docVersion,
      edits: {
        type: "array",
        items: {
          type: "object",
          properties: {
            start_line: int("First line, 1-based."),
            start_column: int("First column, 1-based."),
            end_line: int("Last line, 1-based."),
            end_column: int("Column after the last replaced character, 1-based."),
            new_text: str("The replacement text."),
            intent,
          },
          required: ["start_line", "start_column", "end_line", "end_column", "new_text"],
        },
      },
    },
    required: ["edits"],
  },
  {
    name: "set_script_lines",
    description: "Replace whole lines start_line..end_line (1-based, inclusive) with content.",
    properties: {
      start_line: int("First line."),
      end_line: int("Last line."),
      content: str("The new lines."),
      document_version: docVersion,
    },
    required: ["start_line", "end_line", "content"],
  },
  {
    name: "get_node_context",
    description: "Describe the syntax around a position: node path, enclosing function and block.",
    properties: { line: int("1-based line."), column: int("1-based column.") },
    required: ["line", "column"],
  },
  {
    name: "replace_node",
    description:
      "Replace a whole top-level declaration (function, or const/let/var bound to a function) by name.",
    properties: {
      name: str("The declaration's name."),
      new_text: str("The whole new declaration."),
      intent,
    },
    required: ["name", "new_text"],
  },
  ...(["before", "after"] as const).map((side) => ({
    name: `insert_${side}_node`,
    description: `Insert text on its own lines ${side} a top-level declaration named anchor_name.`,
    properties: {
      anchor_name: str("The declaration's name."),
      text: str("The text to insert."),
      intent,
    },
    required: ["anchor_name", "text"],
  })),
  {
    name: "replace_statement",
    description: "Replace the whole top-level statement that covers a line.",
    properties: {
      line: int("A 1-based line inside the statement."),
      new_text: str("The new statement."),
      intent,
    },
    required: ["line", "new_text"],
  },
  ...(["before", "after"] as const).map((side) => ({
    name: `insert_${side}_statement`,
    description: `Insert text on its own lines ${side} the top-level statement that covers a line.`,
    properties: {
      line: int("A 1-based line inside the statement."),
      text: str("The text to insert."),
      intent,
    },
    required: ["line", "text"],
  })),
];

/** The tools as the chat-completions request declares them. */
export const ASSISTANT_TOOLS = SPECS.map((s) => ({
  type: "function" as const,
  function: {
    name: s.name,
    description: s.description,
    parameters: {
      type: "object",
      properties: s.properties ?? {},
      required: s.required ?? [],
      additionalProperties: false,
    },
  },
}));

export const TOOL_NAMES = SPECS.map((s) => s.name);
