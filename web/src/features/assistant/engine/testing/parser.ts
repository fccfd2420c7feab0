// Loads the parser from the installed packages, as the page loads it from the site root.
import { initScriptParser } from "../structure";
import { bundledParserModules } from "./parserModules";

export async function initParserForTests(): Promise<void> {
  return initScriptParser(await bundledParserModules());
}
