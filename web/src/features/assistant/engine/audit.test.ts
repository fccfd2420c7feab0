import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { describe, expect, it } from "vitest";
import {
  AUDIT_STORE,
  exportUnifiedDiff,
  openAuditDb,
  saveDiffRecord,
  type DiffRecord,
} from "./audit";

async function records(factory: IDBFactory): Promise<DiffRecord[]> {
  const db = await openAuditDb(factory);
  const all = await new Promise<DiffRecord[]>((resolve, reject) => {
    const req = db.transaction(AUDIT_STORE).objectStore(AUDIT_STORE).getAll();
    req.onsuccess = () => resolve(req.result as DiffRecord[]);
    req.onerror = () => reject(req.error);
  });
  db.close();
  return all;
}

describe("the audit log", () => {
  it("writes the unified diff in the standard form", () => {
    expect(exportUnifiedDiff("a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\nE\nf\ng\nh\n")).toBe(
      [
        "Index: script.js",
        "=".repeat(67),
        "--- script.js\t",
        "+++ script.js\t",
        "@@ -2,7 +2,7 @@",
        " b",
        " c",
        " d",
        "-e",
        "+E",
        " f",
        " g",
        " h",
        "",
      ].join("\n"),
    );
  });

  it("marks a last line without a line feed and names the line before an empty side", () => {
    expect(exportUnifiedDiff("x", "x\ny")).toBe(
      "Index: script.js\n" +
        "=".repeat(67) +
        "\n--- script.js\t\n+++ script.js\t\n@@ -1,1 +1,2 @@\n-x\n\\ No newline at end of file\n+x\n+y\n\\ No newline at end of file\n",
    );
    expect(exportUnifiedDiff("a\nb\n", "a\nnew\nb\n")).toContain("@@ -1,2 +1,3 @@");
    expect(exportUnifiedDiff("", "a\n")).toContain("@@ -0,0 +1,1 @@\n+a\n");
  });

  it("stores one record per changed batch and nothing for equal texts", async () => {
    const factory = new IDBFactory();
    await saveDiffRecord(null, "s1", "same\n", "same\n", 1, factory);
    await saveDiffRecord("chat-7", "s1", "a\n", "b\n", 2, factory);
    const stored = await records(factory);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ sessionId: "chat-7", scriptId: "s1", editCount: 2 });
    expect(stored[0]!.diff).toContain("-a\n+b\n");

    await saveDiffRecord(null, "s2", "a\n", "c\n", 1, factory);
    expect((await records(factory)).map((r) => r.sessionId).sort()).toEqual([
      "chat-7",
      "no-session",
    ]);
  });

  it("creates the store with its three indexes", async () => {
    const factory = new IDBFactory();
    const db = await openAuditDb(factory);
    const store = db.transaction(AUDIT_STORE).objectStore(AUDIT_STORE);
    expect([...store.indexNames].sort()).toEqual(["scriptId", "sessionId", "timestamp"]);
    expect(store.keyPath).toBe("id");
    db.close();
  });

  it("swallows a database that cannot be opened", async () => {
    const broken = {
      open: () => {
        throw new Error("blocked");
      },
    } as unknown as IDBFactory;
    await expect(saveDiffRecord(null, "s", "a", "b", 1, broken)).resolves.toBeUndefined();
  });
});
