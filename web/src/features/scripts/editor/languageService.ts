// The ECMAScript language service of the script editor: the standard library declarations
// of TypeScript 5.9, as published, and the script API's declarations from the core.
import type { EditorEngine } from "./engineTypes";
import lib0 from "typescript/lib/lib.es5.d.ts?raw";
import lib1 from "typescript/lib/lib.es2015.core.d.ts?raw";
import lib2 from "typescript/lib/lib.es2015.collection.d.ts?raw";
import lib3 from "typescript/lib/lib.es2015.promise.d.ts?raw";
import lib4 from "typescript/lib/lib.es2015.symbol.d.ts?raw";
import lib5 from "typescript/lib/lib.es2015.symbol.wellknown.d.ts?raw";
import lib6 from "typescript/lib/lib.es2015.iterable.d.ts?raw";
import lib7 from "typescript/lib/lib.es2015.generator.d.ts?raw";
import lib8 from "typescript/lib/lib.es2015.proxy.d.ts?raw";
import lib9 from "typescript/lib/lib.es2015.reflect.d.ts?raw";
import lib10 from "typescript/lib/lib.es2016.array.include.d.ts?raw";
import lib11 from "typescript/lib/lib.es2017.object.d.ts?raw";
import lib12 from "typescript/lib/lib.es2017.string.d.ts?raw";
import lib13 from "typescript/lib/lib.es2018.promise.d.ts?raw";
import lib14 from "typescript/lib/lib.es2018.asyncgenerator.d.ts?raw";
import lib15 from "typescript/lib/lib.es2018.asynciterable.d.ts?raw";
import lib16 from "typescript/lib/lib.es2019.array.d.ts?raw";
import lib17 from "typescript/lib/lib.es2019.object.d.ts?raw";
import lib18 from "typescript/lib/lib.es2019.string.d.ts?raw";
import lib19 from "typescript/lib/lib.es2020.promise.d.ts?raw";
import lib20 from "typescript/lib/lib.es2020.string.d.ts?raw";

/** The standard declaration files, in the order they are given to the service. */
export const STANDARD_ES_LIBS: readonly { name: string; content: string }[] = [
  { name: "lib.es5.d.ts", content: lib0 },
  { name: "lib.es2015.core.d.ts", content: lib1 },
  { name: "lib.es2015.collection.d.ts", content: lib2 },
  { name: "lib.es2015.promise.d.ts", content: lib3 },
  { name: "lib.es2015.symbol.d.ts", content: lib4 },
  { name: "lib.es2015.symbol.wellknown.d.ts", content: lib5 },
  { name: "lib.es2015.iterable.d.ts", content: lib6 },
  { name: "lib.es2015.generator.d.ts", content: lib7 },
  { name: "lib.es2015.proxy.d.ts", content: lib8 },
  { name: "lib.es2015.reflect.d.ts", content: lib9 },
  { name: "lib.es2016.array.include.d.ts", content: lib10 },
  { name: "lib.es2017.object.d.ts", content: lib11 },
  { name: "lib.es2017.string.d.ts", content: lib12 },
  { name: "lib.es2018.promise.d.ts", content: lib13 },
  { name: "lib.es2018.asyncgenerator.d.ts", content: lib14 },
  { name: "lib.es2018.asynciterable.d.ts", content: lib15 },
  { name: "lib.es2019.array.d.ts", content: lib16 },
  { name: "lib.es2019.object.d.ts", content: lib17 },
  { name: "lib.es2019.string.d.ts", content: lib18 },
  { name: "lib.es2020.promise.d.ts", content: lib19 },
  { name: "lib.es2020.string.d.ts", content: lib20 },
];

export const GLOBALS_FILE = "file:///globals.d.ts";

/** What the defaults of each engine were given last: the declarations' text. */
const configured = new WeakMap<object, string>();

/**
 * Sets the shared ECMAScript defaults of every editor of the page: the declarations serve
 * completion, signature help and hover; only syntax errors are marked.
 *
 * Calling it again is cheap: a change of the options stops the service's worker (and its
 * parsed libraries) and a change of the libraries sends every text again, so the options and
 * the standard libraries are set once and a new declarations text replaces only its own file.
 */
export function configureEditorDefaults(engine: EditorEngine, declarations: string): void {
  const ts = engine.typescript;
  const defaults = ts.javascriptDefaults;
  const given = configured.get(defaults);
  if (given === declarations) return;
  configured.set(defaults, declarations);
  if (given !== undefined) {
    defaults.addExtraLib(declarations, GLOBALS_FILE);
    return;
  }
  defaults.setCompilerOptions({
    target: ts.ScriptTarget.Latest,
    allowJs: true,
    checkJs: true,
    strict: true,
    noLib: true,
    allowNonTsExtensions: true,
  });
  defaults.setDiagnosticsOptions({ noSemanticValidation: true, noSyntaxValidation: false });
  // One call replaces every earlier extra library.
  defaults.setExtraLibs([
    ...STANDARD_ES_LIBS.map((lib) => ({ content: lib.content, filePath: lib.name })),
    { content: declarations, filePath: GLOBALS_FILE },
  ]);
}
