// The parser's two WebAssembly modules from the installed packages, where the page's build
// takes the files it serves. Node's modules are reached by name at run time: the interface's
// types know no Node.
import type { ParserLocations } from "../structure";

interface NodeFs {
  readFileSync(path: string): Uint8Array;
}
declare const process: { cwd(): string };

export async function bundledParserModules(): Promise<ParserLocations> {
  const fsName = "node:fs";
  const fs = (await import(/* @vite-ignore */ fsName)) as NodeFs;
  const modules = `${process.cwd()}/node_modules`;
  // The bytes are copied into this realm's arrays: the loader checks with instanceof.
  const read = (path: string) => Uint8Array.from(fs.readFileSync(`${modules}/${path}`));
  return {
    runtime: read("web-tree-sitter/web-tree-sitter.wasm"),
    grammar: read("tree-sitter-javascript/tree-sitter-javascript.wasm"),
  };
}
