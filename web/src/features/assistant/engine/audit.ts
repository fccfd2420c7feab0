// The audit log: a unified diff of every applied batch, kept in the browser's IndexedDB for
// inspection. Nothing here may fail an edit.
import { createPatch, structuredPatch } from "diff";

export const AUDIT_DB_NAME = "quorvanel-diff-audit";
export const AUDIT_DB_VERSION = 1;
export const AUDIT_STORE = "diffs";
export const AUDIT_FILE_NAME = "script.js";

export interface DiffRecord {
  id: string;
  sessionId: string;
  scriptId: string;
  timestamp: number;
  diff: string;
  editCount: number;
}

export function exportUnifiedDiff(
  oldText: string,
  newText: string,
  fileName = AUDIT_FILE_NAME,
  context = 3,
): string {
  return createPatch(fileName, oldText, newText, "", "", { context });
}

function hasHunks(oldText: string, newText: string): boolean {
  return (
    oldText !== newText &&
    structuredPatch(AUDIT_FILE_NAME, AUDIT_FILE_NAME, oldText, newText, "", "").hunks.length > 0
  );
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("request failed"));
  });
}

export function openAuditDb(factory: IDBFactory = indexedDB): Promise<IDBDatabase> {
  const open = factory.open(AUDIT_DB_NAME, AUDIT_DB_VERSION);
  open.onupgradeneeded = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains(AUDIT_STORE)) {
      const store = db.createObjectStore(AUDIT_STORE, { keyPath: "id" });
      for (const field of ["sessionId", "scriptId", "timestamp"]) {
        store.createIndex(field, field, { unique: false });
      }
    }
  };
  return request(open);
}

export async function saveDiffRecord(
  sessionId: string | null | undefined,
  scriptId: string,
  oldText: string,
  newText: string,
  editCount: number,
  factory?: IDBFactory,
): Promise<void> {
  try {
    if (!hasHunks(oldText, newText)) return;
    const record: DiffRecord = {
      id: crypto.randomUUID(),
      sessionId: sessionId || "no-session",
      scriptId,
      timestamp: Date.now(),
      diff: exportUnifiedDiff(oldText, newText),
      editCount,
    };
    const db = await openAuditDb(factory ?? indexedDB);
    try {
      await new Promise<void>((resolve, reject) => {
        const tx = db.transaction(AUDIT_STORE, "readwrite");
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error ?? new Error("transaction failed"));
        tx.onabort = () => reject(tx.error ?? new Error("transaction aborted"));
        tx.objectStore(AUDIT_STORE).put(record);
      });
    } finally {
      db.close();
    }
  } catch {
    // The audit log is for inspection only.
  }
}
