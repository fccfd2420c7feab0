// The assistant's chats of each script and their messages, in SQLite. Messages keep their order
// by an increasing sequence number; pages are taken from the newest end.
import type Database from "better-sqlite3";
import { randomUUID } from "node:crypto";

export interface ChatSession {
  id: string;
  title: string | null;
  created_at: string;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: unknown;
  condensed: boolean;
  is_summary: boolean;
  script_snapshot: string | null;
  turn_id: string | null;
  created_at: string;
}

export interface NewMessage {
  role: "user" | "assistant";
  content: unknown;
  turn_id?: string | null;
  script_snapshot?: string | null;
  is_summary?: boolean;
}

interface MessageRow {
  seq: number;
  id: string;
  role: "user" | "assistant";
  content: string;
  condensed: number;
  is_summary: number;
  script_snapshot: string | null;
  turn_id: string | null;
  created_at: string;
}

const toMessage = (r: MessageRow): ChatMessage => ({
  id: r.id,
  role: r.role,
  content: JSON.parse(r.content) as unknown,
  condensed: r.condensed === 1,
  is_summary: r.is_summary === 1,
  script_snapshot: r.script_snapshot,
  turn_id: r.turn_id,
  created_at: r.created_at,
});

export class ChatStore {
  constructor(private readonly db: Database.Database) {
    db.exec(`
CREATE TABLE IF NOT EXISTS chat_sessions (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  script_id TEXT NOT NULL,
  title TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS chat_sessions_by_script ON chat_sessions (user_id, script_id, seq);
CREATE TABLE IF NOT EXISTS chat_messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  session_seq INTEGER NOT NULL REFERENCES chat_sessions(seq) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  condensed INTEGER NOT NULL DEFAULT 0,
  is_summary INTEGER NOT NULL DEFAULT 0,
  script_snapshot TEXT,
  turn_id TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS chat_messages_by_session ON chat_messages (session_seq, seq);`);
  }

  /** The script's chats, newest first. */
  sessions(userId: string, scriptId: string): ChatSession[] {
    return this.db
      .prepare(
        "SELECT id, title, created_at FROM chat_sessions WHERE user_id = ? AND script_id = ? ORDER BY seq DESC",
      )
      .all(userId, scriptId) as ChatSession[];
  }

  create(userId: string, scriptId: string, title: string | null, now: number): ChatSession {
    const session = { id: randomUUID(), title, created_at: new Date(now).toISOString() };
    this.db
      .prepare(
        "INSERT INTO chat_sessions (id, user_id, script_id, title, created_at) VALUES (?, ?, ?, ?, ?)",
      )
      .run(session.id, userId, scriptId, title, session.created_at);
    return session;
  }

  /** The chat's row number when it is one of this user's chats of this script. */
  sessionSeq(userId: string, scriptId: string, chatId: string): number | null {
    const row = this.db
      .prepare("SELECT seq FROM chat_sessions WHERE id = ? AND user_id = ? AND script_id = ?")
      .get(chatId.toLowerCase(), userId, scriptId) as { seq: number } | undefined;
    return row?.seq ?? null;
  }

  deleteSession(sessionSeq: number): void {
    this.db.prepare("DELETE FROM chat_sessions WHERE seq = ?").run(sessionSeq);
  }

  /** Deletes every chat of a script (the script itself went). */
  deleteForScript(userId: string, scriptId: string): void {
    this.db
      .prepare("DELETE FROM chat_sessions WHERE user_id = ? AND script_id = ?")
      .run(userId, scriptId);
  }

  /** The message's row number within the chat, or null. */
  messageSeq(sessionSeq: number, messageId: string): number | null {
    const row = this.db
      .prepare("SELECT seq FROM chat_messages WHERE id = ? AND session_seq = ?")
      .get(messageId.toLowerCase(), sessionSeq) as { seq: number } | undefined;
    return row?.seq ?? null;
  }

  /** The newest `limit` messages before `beforeSeq` (all when null), oldest first. */
  page(
    sessionSeq: number,
    limit: number,
    beforeSeq: number | null,
  ): { messages: ChatMessage[]; has_more: boolean } {
    const rows = this.db
      .prepare(
        "SELECT * FROM chat_messages WHERE session_seq = ? AND seq < ? ORDER BY seq DESC LIMIT ?",
      )
      .all(sessionSeq, beforeSeq ?? Number.MAX_SAFE_INTEGER, limit + 1) as MessageRow[];
    const has_more = rows.length > limit;
    return { messages: rows.slice(0, limit).reverse().map(toMessage), has_more };
  }

  /** Every message of the chat, oldest first. */
  all(sessionSeq: number): ChatMessage[] {
    return (
      this.db
        .prepare("SELECT * FROM chat_messages WHERE session_seq = ? ORDER BY seq")
        .all(sessionSeq) as MessageRow[]
    ).map(toMessage);
  }

  append(sessionSeq: number, messages: NewMessage[], now: number): ChatMessage[] {
    const insert = this.db.prepare(
      "INSERT INTO chat_messages (id, session_seq, role, content, is_summary, script_snapshot, turn_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
    );
    const at = new Date(now).toISOString();
    return this.db.transaction(() =>
      messages.map((m) => {
        const id = randomUUID();
        insert.run(
          id,
          sessionSeq,
          m.role,
          JSON.stringify(m.content),
          m.is_summary ? 1 : 0,
          m.script_snapshot ?? null,
          m.turn_id ?? null,
          at,
        );
        return {
          id,
          role: m.role,
          content: m.content,
          condensed: false,
          is_summary: m.is_summary ?? false,
          script_snapshot: m.script_snapshot ?? null,
          turn_id: m.turn_id ?? null,
          created_at: at,
        };
      }),
    )();
  }

  /** Deletes the message at `fromSeq` and every later one of the chat. */
  deleteFrom(sessionSeq: number, fromSeq: number): number {
    return this.db
      .prepare("DELETE FROM chat_messages WHERE session_seq = ? AND seq >= ?")
      .run(sessionSeq, fromSeq).changes;
  }

  /** Marks the chat's first `count` non-summary messages as condensed and adds the summary. */
  condense(sessionSeq: number, count: number, summary: NewMessage, now: number): ChatMessage {
    return this.db.transaction(() => {
      this.db
        .prepare(
          "UPDATE chat_messages SET condensed = 1 WHERE seq IN (SELECT seq FROM chat_messages WHERE session_seq = ? AND is_summary = 0 ORDER BY seq LIMIT ?)",
        )
        .run(sessionSeq, count);
      return this.append(sessionSeq, [{ ...summary, is_summary: true }], now)[0]!;
    })();
  }
}
