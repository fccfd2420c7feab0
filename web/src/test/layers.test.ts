// The interface's modules import downwards only: no module reaches itself through its imports,
// the lower folders (the data layer, the stores, the bridge, helpers and primitives) never
// import a page or the frame, and no page or lower module uses the router.
import ts from "typescript";
import { describe, expect, it } from "vitest";

// Node's modules are reached by name at run time: the interface's types know no Node.
interface NodeFs {
  existsSync(path: string): boolean;
  readdirSync(path: string, options: { recursive: true; encoding: "utf8" }): string[];
  readFileSync(path: string, encoding: "utf8"): string;
  statSync(path: string): { isFile(): boolean };
}
interface NodePath {
  dirname(path: string): string;
  join(...parts: string[]): string;
  relative(from: string, to: string): string;
  resolve(...parts: string[]): string;
}
declare const process: { cwd(): string };
const [fsName, pathName] = ["node:fs", "node:path"];
const { existsSync, readdirSync, readFileSync, statSync } = (await import(
  /* @vite-ignore */ fsName
)) as NodeFs;
const { dirname, join, relative, resolve } = (await import(
  /* @vite-ignore */ pathName
)) as NodePath;

const SRC = join(process.cwd(), "src");
const LOWER = ["api", "bridge", "components", "i18n", "lib", "stores"];
const UPPER = ["app", "features"];
const ROUTER = ["app/router.tsx", "app/routes.tsx"];

function modules(): string[] {
  return readdirSync(SRC, { recursive: true, encoding: "utf8" })
    .filter((p) => /\.tsx?$/.test(p) && !/\.test\.tsx?$/.test(p) && !p.endsWith(".d.ts"))
    .map((p) => p.split("\\").join("/"))
    .sort();
}

function resolveImport(from: string, spec: string): string | null {
  let base: string;
  if (spec.startsWith("@/")) base = join(SRC, spec.slice(2));
  else if (spec.startsWith(".")) base = resolve(SRC, dirname(from), spec);
  else return null;
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return relative(SRC, candidate);
  }
  return null;
}

/** Every module of the project a module names: static imports, re-exports, `import()`. */
function importsOf(path: string): string[] {
  const file = ts.createSourceFile(
    path,
    readFileSync(join(SRC, path), "utf8"),
    ts.ScriptTarget.Latest,
  );
  const found = new Set<string>();
  const visit = (node: ts.Node) => {
    let spec: ts.Expression | undefined;
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) spec = node.moduleSpecifier;
    else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword)
      spec = node.arguments[0];
    if (spec && ts.isStringLiteral(spec)) {
      const target = resolveImport(path, spec.text);
      if (target) found.add(target.split("\\").join("/"));
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return [...found];
}

const graph = new Map(modules().map((m) => [m, importsOf(m)]));
const folder = (path: string) => path.split("/")[0]!;

/** The circles of the graph, each as the path that closes it. */
function circles(): string[] {
  const found: string[] = [];
  const done = new Set<string>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const walk = (m: string) => {
    stack.push(m);
    onStack.add(m);
    for (const next of graph.get(m) ?? []) {
      if (onStack.has(next)) found.push([...stack.slice(stack.indexOf(next)), next].join(" -> "));
      else if (!done.has(next)) walk(next);
    }
    stack.pop();
    onStack.delete(m);
    done.add(m);
  };
  for (const m of graph.keys()) if (!done.has(m)) walk(m);
  return found;
}

describe("the interface's layers", () => {
  it("have no module that reaches itself through its imports", () => {
    expect(circles()).toEqual([]);
  });

  it("keep the data layer, stores, bridge and helpers below the pages and the frame", () => {
    const upward = [...graph].flatMap(([m, deps]) =>
      LOWER.includes(folder(m))
        ? deps.filter((d) => UPPER.includes(folder(d))).map((d) => `${m} -> ${d}`)
        : [],
    );
    expect(upward).toEqual([]);
  });

  it("leave the router to the frame: a page is handed the navigation it needs", () => {
    const users = [...graph].flatMap(([m, deps]) =>
      [...LOWER, "features"].includes(folder(m))
        ? deps.filter((d) => ROUTER.includes(d)).map((d) => `${m} -> ${d}`)
        : [],
    );
    expect(users).toEqual([]);
  });
});
