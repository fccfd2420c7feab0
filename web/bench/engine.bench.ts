// The assistant edit engine on a 5,000-line script: parsing and the function list, a batch of
// 100 workspace edits through the tool, and a three-way merge of two 100-edit versions.
// Prints a table; with QV_BENCH_ROWS set it also appends its rows for `make bench`.
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { threeWayMerge } from "../src/features/assistant/engine/merge";
import {
  getAllTopLevelFunctions,
  initScriptParser,
  parseScript,
} from "../src/features/assistant/engine/structure";
import {
  applyWorkspaceEditsToText,
  orderBottomUp,
  type WorkspaceEdit,
} from "../src/features/assistant/engine/text";
import {
  applyWorkspaceEditTool,
  startTurn,
  type AssistantToolEnv,
} from "../src/features/assistant/engine/tools";
import { memoryEditor } from "../src/features/assistant/engine/testing/memoryEditor";

const LINES = 5_000;
const RUNS = 15;

/** A script of named functions, arrow constants, loops and strings, 10 lines a block. */
function script(): string {
  const out: string[] = [];
  for (let i = 0; out.length < LINES; i++) {
    out.push(
      `// block ${i}`,
      `async function step${i}(count) {`,
      `  const label = "step ${i}: " + count;`,
      `  for (let k = 0; k < count; k++) {`,
      `    await Time.Sleep(${10 + (i % 90)});`,
      `    Keyboard.Type(\`\${label} #\${k}\`);`,
      `  }`,
      `}`,
      `const helper${i} = (x) => x * ${i} + 1;`,
      ``,
    );
  }
  return out.slice(0, LINES).join("\n") + "\n";
}

/** 100 one-line edits spread over the script, `salt` making two sets differ. */
function edits(salt: number): WorkspaceEdit[] {
  return Array.from({ length: 100 }, (_, i) => {
    const line = 1 + Math.floor(((i + salt / 7) * LINES) / 100);
    return {
      startLine: line,
      startColumn: 1,
      endLine: line,
      endColumn: 999,
      newText: `// edit ${salt}.${i}`,
    };
  });
}

function median(times: number[]): number {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function measure(run: () => unknown | Promise<unknown>): Promise<number> {
  await run(); // warm-up
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    await run();
    times.push(performance.now() - start);
  }
  return median(times);
}

const modules = join(process.cwd(), "node_modules");
await initScriptParser({
  runtime: readFileSync(join(modules, "web-tree-sitter/web-tree-sitter.wasm")),
  grammar: readFileSync(join(modules, "tree-sitter-javascript/tree-sitter-javascript.wasm")),
});

const text = script();
const rows: { what: string; ms: number; goal: number }[] = [];

rows.push({
  what: "parse and list top-level functions, 5,000 lines",
  goal: 50,
  ms: await measure(() => {
    const tree = parseScript(text)!;
    if (getAllTopLevelFunctions(tree).length < 900) throw new Error("function list too short");
    tree.delete();
  }),
});

const model = edits(0);
rows.push({
  // The tree of the text the model read is kept, as after get_full_script.
  what: "apply_workspace_edit tool, 100 edits, 5,000 lines, tree kept from the read",
  goal: 20,
  ms: await measure(async () => {
    const editor = memoryEditor(text);
    const env: AssistantToolEnv = {
      editor,
      script: { id: "bench", body: text },
      sessionId: null,
      autoApply: () => true,
      confirmEdit: async () => true,
      pending: null,
      audit: async () => {},
    };
    const input = {
      edits: model.map((e) => ({
        start_line: e.startLine,
        start_column: e.startColumn,
        end_line: e.endLine,
        end_column: e.endColumn,
        new_text: e.newText,
      })),
    };
    const result = await applyWorkspaceEditTool(
      input,
      env,
      startTurn(editor, new AbortController().signal),
    );
    if (!result.startsWith("Success: applied 100 edits.")) throw new Error(result);
  }),
});

const apply = (es: WorkspaceEdit[]) => {
  const r = applyWorkspaceEditsToText(text, orderBottomUp(es));
  if (!r.ok) throw new Error(r.error);
  return r.text;
};
const theirs = apply(model);
const mine = apply(edits(3));
rows.push({
  what: "three-way merge of two 100-edit versions, 5,000 lines",
  goal: 200,
  ms: await measure(() => {
    const r = threeWayMerge(text, theirs, mine);
    if (!r.ok || r.hadConflicts) throw new Error("merge did not apply cleanly");
  }),
});

const rowFile = process.env.QV_BENCH_ROWS;
let missed = 0;
console.log(`${"measure".padEnd(62)} ${"median".padStart(10)}   goal`);
for (const r of rows) {
  const met = r.ms < r.goal;
  if (!met) missed++;
  const figure = `${r.ms.toFixed(2)} ms`;
  const goal = `< ${r.goal} ms`;
  console.log(
    `${r.what.padEnd(62)} ${figure.padStart(10)}   ${goal.padEnd(9)} ${met ? "met" : "MISSED"}`,
  );
  if (rowFile)
    appendFileSync(
      rowFile,
      `assistant engine: ${r.what}\t${figure}\t${goal}\t${met ? "yes" : "NO"}\n`,
    );
}
// In `make bench` the table reports a missed goal from the rows; alone, the exit status does.
process.exitCode = missed > 0 && !rowFile ? 1 : 0;
