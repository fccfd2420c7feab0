// Loads the parser from the installed packages, as the page loads it from the site root.
// Node's modules are reached by name at run time: the interface's types know no Node.
import { initScriptParser } from "../structure";

interface NodeFs {
  readFileSync(path: string): Uint8Array;
}
declare const process: { cwd(): string };

export async function initParserForTests(): Promise<void> {
  const fsName = "node:fs";
  const fs = (await import(/* @vite-ignore */ fsName)) as NodeFs;
  const modules = `${process.cwd()}/node_modules`;
  // The bytes are copied into this realm's arrays: the loader checks with instanceof.
  const read = (path: string) => Uint8Array.from(fs.readFileSync(`${modules}/${path}`));
  return initScriptParser({
    runtime: read("web-tree-sitter/web-tree-sitter.wasm"),
    grammar: read("tree-sitter-javascript/tree-sitter-javascript.wasm"),
  });
}
