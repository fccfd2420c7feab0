// The language service's findings on the buffer, as a text for the model.

export interface Diagnostic {
  line: number;
  column: number;
  message: string;
  code: number;
  severity: "error" | "warning";
}

export interface DiagnosticMessageChain {
  messageText: string;
  next?: DiagnosticMessageChain[];
}

interface RawDiagnostic {
  start?: number;
  messageText: string | DiagnosticMessageChain;
  code: number;
  category: number;
}

interface LanguageWorker {
  getSyntacticDiagnostics(fileName: string): Promise<RawDiagnostic[]>;
  getSemanticDiagnostics(fileName: string): Promise<RawDiagnostic[]>;
}

interface TypeScriptNamespace {
  getJavaScriptWorker(): Promise<(...uris: unknown[]) => Promise<LanguageWorker>>;
  DiagnosticCategory?: { Error: number };
}

/** The parts of the editor engine's namespace that validation needs. */
export interface ValidationEngine {
  languages?: { typescript?: TypeScriptNamespace };
  typescript?: TypeScriptNamespace;
}

export interface ValidationModel {
  uri: { toString(): string };
  getPositionAt(offset: number): { lineNumber: number; column: number };
}

// The language service's own number for an error.
const ERROR_CATEGORY = 1;

export function flattenDiagnosticMessageChain(chain: DiagnosticMessageChain): string {
  return [chain.messageText, ...(chain.next ?? []).map(flattenDiagnosticMessageChain)].join(" ");
}

/** Syntactic then semantic diagnostics of the model; any failure gives an empty list. */
export async function validateScript(
  engine: ValidationEngine | null | undefined,
  model: ValidationModel | null | undefined,
): Promise<Diagnostic[]> {
  try {
    const ts = engine?.languages?.typescript ?? engine?.typescript;
    if (!ts || !model) return [];
    const getWorker = await ts.getJavaScriptWorker();
    const worker = await getWorker(model.uri);
    const name = model.uri.toString();
    const [syntactic, semantic] = await Promise.all([
      worker.getSyntacticDiagnostics(name),
      worker.getSemanticDiagnostics(name),
    ]);
    const errorCategory = ts.DiagnosticCategory?.Error ?? ERROR_CATEGORY;
    return [...syntactic, ...semantic].map((d) => {
      const pos = typeof d.start === "number" ? model.getPositionAt(d.start) : null;
      return {
        line: pos?.lineNumber ?? 1,
        column: pos?.column ?? 1,
        message:
          typeof d.messageText === "string"
            ? d.messageText
            : flattenDiagnosticMessageChain(d.messageText),
        code: d.code,
        severity: d.category === errorCategory ? "error" : "warning",
      };
    });
  } catch {
    return [];
  }
}

export function formatDiagnosticsForToolResult(diagnostics: readonly Diagnostic[]): string | null {
  const errors = diagnostics.filter((d) => d.severity === "error");
  if (errors.length === 0) return null;
  const head = `Validation found ${errors.length} ${errors.length === 1 ? "error" : "errors"}:`;
  const lines = errors.map((d) => `  - line ${d.line} col ${d.column}: TS${d.code} ${d.message}`);
  return [head, ...lines].join("\n");
}
