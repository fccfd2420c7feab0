// The assistant's chats of each script and their messages, in the service's database. Messages
// keep their order by an increasing sequence number; pages are taken from the newest end.
import { randomUUID } from "node:crypto";
import { changes, row, rows, sql, type Database, type Runner } from "./db/database.js";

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

/** The columns of a MessageRow, named: a kept statement's columns stay the same when a table gains one. */
const MESSAGE_COLUMNS = sql.raw(
  "seq, id, role, content, condensed, is_summary, script_snapshot, turn_id, created_at",
);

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
  constructor(private readonly database: Database) {}

  private get db() {
    return this.database.db;
  }

  /** The script's chats, newest first. */
  sessions(userId: string, scriptId: string): Promise<ChatSession[]> {
    return rows(
      this.db,
      sql<ChatSession>`SELECT id, title, created_at FROM chat_sessions WHERE user_id = ${userId} AND script_id = ${scriptId} ORDER BY seq DESC`,
    );
  }

  async create(
    userId: string,
    scriptId: string,
    title: string | null,
    now: number,
  ): Promise<ChatSession> {
    const session = { id: randomUUID(), title, created_at: new Date(now).toISOString() };
    await sql`INSERT INTO chat_sessions (id, user_id, script_id, title, created_at) VALUES (${session.id}, ${userId}, ${scriptId}, ${title}, ${session.created_at})`.execute(
      this.db,
    );
    return session;
  }

  /** The chat's row number when it is one of this user's chats of this script. */
  async sessionSeq(userId: string, scriptId: string, chatId: string): Promise<number | null> {
    const found = await row(
      this.db,
      sql<{
        seq: number;
      }>`SELECT seq FROM chat_sessions WHERE id = ${chatId.toLowerCase()} AND user_id = ${userId} AND script_id = ${scriptId}`,
    );
    return found?.seq ?? null;
  }

  async deleteSession(sessionSeq: number): Promise<void> {
    await sql`DELETE FROM chat_sessions WHERE seq = ${sessionSeq}`.execute(this.db);
  }

  /** Deletes every chat of a script (the script itself went). */
  async deleteForScript(userId: string, scriptId: string, runner: Runner = this.db): Promise<void> {
    await sql`DELETE FROM chat_sessions WHERE user_id = ${userId} AND script_id = ${scriptId}`.execute(
      runner,
    );
  }

  /** The message's row number within the chat, or null. */
  async messageSeq(sessionSeq: number, messageId: string): Promise<number | null> {
    const found = await row(
      this.db,
      sql<{
        seq: number;
      }>`SELECT seq FROM chat_messages WHERE id = ${messageId.toLowerCase()} AND session_seq = ${sessionSeq}`,
    );
    return found?.seq ?? null;
  }

  /** The newest `limit` messages before `beforeSeq` (all when null), oldest first. */
  async page(
    sessionSeq: number,
    limit: number,
    beforeSeq: number | null,
  ): Promise<{ messages: ChatMessage[]; has_more: boolean }> {
    const found = await rows(
      this.db,
      sql<MessageRow>`SELECT ${MESSAGE_COLUMNS} FROM chat_messages WHERE session_seq = ${sessionSeq} AND seq < ${beforeSeq ?? Number.MAX_SAFE_INTEGER} ORDER BY seq DESC LIMIT ${limit + 1}`,
    );
    const has_more = found.length > limit;
    return { messages: found.slice(0, limit).reverse().map(toMessage), has_more };
  }

  /** Every message of the chat, oldest first. */
  async all(sessionSeq: number): Promise<ChatMessage[]> {
    return (
      await rows(
        this.db,
        sql<MessageRow>`SELECT ${MESSAGE_COLUMNS} FROM chat_messages WHERE session_seq = ${sessionSeq} ORDER BY seq`,
      )
    ).map(toMessage);
  }

  append(
    sessionSeq: number,
    messages: NewMessage[],
    now: number,
    runner?: Runner,
  ): Promise<ChatMessage[]> {
    const at = new Date(now).toISOString();
    const write = async (tx: Runner) => {
      const out: ChatMessage[] = [];
      for (const m of messages) {
        const id = randomUUID();
        await sql`INSERT INTO chat_messages (id, session_seq, role, content, is_summary, script_snapshot, turn_id, created_at) VALUES (${id}, ${sessionSeq}, ${m.role}, ${JSON.stringify(m.content)}, ${m.is_summary ? 1 : 0}, ${m.script_snapshot ?? null}, ${m.turn_id ?? null}, ${at})`.execute(
          tx,
        );
        out.push({
          id,
          role: m.role,
          content: m.content,
          condensed: false,
          is_summary: m.is_summary ?? false,
          script_snapshot: m.script_snapshot ?? null,
          turn_id: m.turn_id ?? null,
          created_at: at,
        });
      }
      return out;
    };
    return runner ? write(runner) : this.database.transaction(write);
  }

  /** Deletes the message at `fromSeq` and every later one of the chat. */
  deleteFrom(sessionSeq: number, fromSeq: number): Promise<number> {
    return changes(
      this.db,
      sql`DELETE FROM chat_messages WHERE session_seq = ${sessionSeq} AND seq >= ${fromSeq}`,
    );
  }

  /** Marks the chat's first `count` non-summary messages as condensed and adds the summary. */
  condense(
    sessionSeq: number,
    count: number,
    summary: NewMessage,
    now: number,
  ): Promise<ChatMessage> {
    return this.database.transaction(async (tx) => {
      await sql`UPDATE chat_messages SET condensed = 1 WHERE seq IN (SELECT seq FROM chat_messages WHERE session_seq = ${sessionSeq} AND is_summary = 0 ORDER BY seq LIMIT ${count})`.execute(
        tx,
      );
      return (await this.append(sessionSeq, [{ ...summary, is_summary: true }], now, tx))[0]!;
    });
  }
}
