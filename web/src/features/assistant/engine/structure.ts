// A view of the script's syntax for the assistant, from an incremental parser running as
// WebAssembly. Node columns are UTF-16 units, as the editor counts them.
import { Language, Parser, type Node, type Tree } from "web-tree-sitter";

export type SyntaxTree = Tree;
export type SyntaxNode = Node;

export const FUNCTION_TYPES = [
  "function_declaration",
  "function_expression",
  "arrow_function",
  "method_definition",
  "generator_function_declaration",
  "generator_function",
] as const;
const FUNCTION_SET = new Set<string>(FUNCTION_TYPES);
const STRING_TYPES = new Set(["string", "template_string", "template_literal", "string_fragment"]);
const DECLARATION_TYPES = new Set(["function_declaration", "generator_function_declaration"]);
const VARIABLE_TYPES = new Set(["lexical_declaration", "variable_declaration"]);

/** Where the two modules are served: the site root. */
export const PARSER_RUNTIME_URL = "/web-tree-sitter.wasm";
export const PARSER_GRAMMAR_URL = "/tree-sitter-javascript.wasm";

export const STRING_BOUNDARY_WARNING =
  "Warning: the edit range starts or ends inside a string literal. Verify the replacement text is correctly quoted.";

export interface NodeRange {
  type: string;
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
  name?: string;
}

export interface StructuralContext {
  enclosingFunction?: NodeRange;
  enclosingBlock?: NodeRange;
  nodePath: string;
}

export interface TopLevelFunction {
  name: string;
  startLine: number;
  endLine: number;
  startColumn: number;
  endColumn: number;
}

export interface ParserLocations {
  /** The runtime module; a URL in the page, or its bytes. */
  runtime?: string | Uint8Array;
  /** The grammar module; a URL in the page, or its bytes. */
  grammar?: string | Uint8Array;
}

let parser: Parser | null = null;
let loading: Promise<void> | null = null;

/** Loads the parser once; later calls share the same operation, and a failure is final. */
export function initScriptParser(locations: ParserLocations = {}): Promise<void> {
  loading ??= (async () => {
    const runtime = locations.runtime ?? PARSER_RUNTIME_URL;
    await Parser.init(
      typeof runtime === "string" ? { locateFile: () => runtime } : { wasmBinary: runtime },
    );
    const language = await Language.load(locations.grammar ?? PARSER_GRAMMAR_URL);
    const p = new Parser();
    p.setLanguage(language);
    parser = p;
  })();
  return loading;
}

export function isInitialized(): boolean {
  return parser !== null;
}

export function parseScript(text: string): SyntaxTree | null {
  if (!parser) return null;
  try {
    return parser.parse(text);
  } catch {
    return null;
  }
}

let cached: { text: string; tree: SyntaxTree } | null = null;

/**
 * The tree of the text, kept for the next call: the model reads a version and then edits it,
 * and both tools need the same tree. The tree belongs to the cache; callers never delete it.
 */
export function parseScriptCached(text: string): SyntaxTree | null {
  if (cached?.text === text) return cached.tree;
  const tree = parseScript(text);
  cached?.tree.delete();
  cached = tree ? { text, tree } : null;
  return tree;
}

export function getNodeAtPosition(
  tree: SyntaxTree,
  row: number,
  column: number,
): SyntaxNode | null {
  try {
    return tree.rootNode.descendantForPosition({ row, column });
  } catch {
    return null;
  }
}

function nearest(node: SyntaxNode | null, match: (type: string) => boolean): SyntaxNode | null {
  for (let n = node; n; n = n.parent) if (match(n.type)) return n;
  return null;
}

export const getEnclosingFunction = (node: SyntaxNode | null) =>
  nearest(node, (t) => FUNCTION_SET.has(t));
export const getEnclosingBlock = (node: SyntaxNode | null) =>
  nearest(node, (t) => t === "statement_block");

export function getFunctionName(node: SyntaxNode): string | undefined {
  if (DECLARATION_TYPES.has(node.type) || node.type === "method_definition") {
    return node.childForFieldName("name")?.text;
  }
  if (node.type === "function_expression" || node.type === "arrow_function") {
    const parent = node.parent;
    if (parent?.type === "variable_declarator") return parent.childForFieldName("name")?.text;
    if (parent?.type === "assignment_expression") return parent.childForFieldName("left")?.text;
  }
  return undefined;
}

export function nodeRange(node: SyntaxNode, name?: string): NodeRange {
  const range: NodeRange = {
    type: node.type,
    startLine: node.startPosition.row + 1,
    startColumn: node.startPosition.column + 1,
    endLine: node.endPosition.row + 1,
    endColumn: node.endPosition.column + 1,
  };
  if (name !== undefined) range.name = name;
  return range;
}

export function getStructuralContext(
  tree: SyntaxTree,
  row: number,
  column: number,
): StructuralContext {
  const node = getNodeAtPosition(tree, row, column);
  if (!node) return { nodePath: "unknown" };
  const path: string[] = [];
  for (let n: SyntaxNode | null = node; n && n.type !== "program"; n = n.parent)
    path.unshift(n.type);
  const context: StructuralContext = { nodePath: path.join(" > ") };
  const fn = getEnclosingFunction(node);
  if (fn) context.enclosingFunction = nodeRange(fn, getFunctionName(fn));
  const block = getEnclosingBlock(node);
  if (block) context.enclosingBlock = nodeRange(block);
  return context;
}

/** The root's direct children of the given kinds, walked with a cursor: a long script has
 * thousands, and a cursor makes a node only for the ones asked for. */
function* rootChildren(tree: SyntaxTree, kinds: Set<string>): Generator<SyntaxNode> {
  const cursor = tree.rootNode.walk();
  try {
    if (!cursor.gotoFirstChild()) return;
    do {
      if (kinds.has(cursor.nodeType)) yield cursor.currentNode;
    } while (cursor.gotoNextSibling());
  } finally {
    cursor.delete();
  }
}

const TOP_LEVEL_KINDS = new Set([...DECLARATION_TYPES, ...VARIABLE_TYPES]);

/** Each top-level declaration that binds a function, with the node to report for it. */
function* topLevelDeclarations(tree: SyntaxTree): Generator<{ name: string; node: SyntaxNode }> {
  for (const child of rootChildren(tree, TOP_LEVEL_KINDS)) {
    if (DECLARATION_TYPES.has(child.type)) {
      const name = getFunctionName(child);
      if (name) yield { name, node: child };
    } else {
      for (const declarator of child.namedChildren) {
        if (declarator?.type !== "variable_declarator") continue;
        const value = declarator.childForFieldName("value");
        if (value?.type !== "function_expression" && value?.type !== "arrow_function") continue;
        const name = declarator.childForFieldName("name")?.text;
        if (name) yield { name, node: child };
      }
    }
  }
}

export function getAllTopLevelFunctions(tree: SyntaxTree): TopLevelFunction[] {
  return [...topLevelDeclarations(tree)].map(({ name, node }) => {
    const r = nodeRange(node);
    return {
      name,
      startLine: r.startLine,
      endLine: r.endLine,
      startColumn: r.startColumn,
      endColumn: r.endColumn,
    };
  });
}

export function formatFunctionList(list: readonly TopLevelFunction[]): string {
  if (list.length === 0) return "(no top-level functions found)";
  return list.map((f) => `  ${f.name}: lines ${f.startLine}–${f.endLine}`).join("\n");
}

export function findFunctionByName(tree: SyntaxTree, name: string): SyntaxNode | null {
  for (const d of topLevelDeclarations(tree)) if (d.name === name) return d.node;
  return null;
}

export function findOutermostStatementAtLine(tree: SyntaxTree, line: number): SyntaxNode | null {
  const row = line - 1;
  for (const child of tree.rootNode.namedChildren) {
    if (child && child.startPosition.row <= row && row <= child.endPosition.row) return child;
  }
  return null;
}

export function checkEditRangeBoundary(
  tree: SyntaxTree,
  startLine: number,
  startColumn: number,
  endLine: number,
  endColumn: number,
): string | null {
  try {
    const a = getNodeAtPosition(tree, startLine - 1, startColumn - 1);
    const b = getNodeAtPosition(tree, endLine - 1, endColumn - 1);
    if (!a || !b) return null;
    return STRING_TYPES.has(a.type) || STRING_TYPES.has(b.type) ? STRING_BOUNDARY_WARNING : null;
  } catch {
    return null;
  }
}

export function numberLinesClient(text: string): string {
  return text
    .split("\n")
    .map((line, i) => `${String(i + 1).padStart(4, " ")}| ${line}`)
    .join("\n");
}
