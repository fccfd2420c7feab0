// Who is asking, for the sign-in rules. Every local program reaches a loopback service from
// the same address, so a caller on this machine is told apart by the account that owns its
// end of the connection (the kernel's socket table); any other caller by its address. The
// owner is learned when the connection is accepted: a caller that closes its end right after
// sending leaves a row without an owner, which must never pass for root's or anyone's.
import { readFile } from "node:fs/promises";
import { isIPv4, isIPv6 } from "node:net";
import { endianness } from "node:os";
import type { Socket } from "node:net";
import { rows, sql, type Runner } from "./db/database.js";

/** A local caller whose owner could not be learned: it may not sign in or approve. */
export const UNKNOWN_CLIENT = "unknown";

/** The texts of /proc/net/tcp and /proc/net/tcp6, with whether each is the v6 one; null when none can be read. */
export type Tables = { text: string; v6: boolean }[] | null;
export type SocketTables = () => Tables | Promise<Tables>;

// Reading the tables takes the kernel a while (tens of milliseconds on a busy machine,
// however few sockets there are), so it is done off the event loop.
export const procTables: SocketTables = async () => {
  const out: { text: string; v6: boolean }[] = [];
  for (const [path, v6] of [
    ["/proc/net/tcp", false],
    ["/proc/net/tcp6", true],
  ] as const) {
    try {
      out.push({ text: await readFile(path, "latin1"), v6 });
    } catch {
      // no such table (no IPv6, or no /proc)
    }
  }
  return out.length > 0 ? out : null;
};

/**
 * The client keys of connections, learned when each connection is accepted: from a read of
 * the tables that starts then, or right after the one running then (so at most one read runs,
 * and each one serves every connection accepted while the one before it ran).
 */
export class ClientKeys {
  private readonly known = new WeakMap<Socket, Promise<string>>();
  private running: Promise<Tables> | null = null;
  private queued: Promise<Tables> | null = null;

  constructor(private readonly tables: SocketTables = procTables) {}

  /** A read of the tables begun now, or as soon as the running one ends. */
  private freshTables(): Promise<Tables> {
    if (this.running === null) {
      // Begun at once, while the connection that asks is surely open.
      let begun: Tables | Promise<Tables>;
      try {
        begun = this.tables();
      } catch (e) {
        begun = Promise.reject(e as Error);
      }
      const read = Promise.resolve(begun).finally(() => {
        if (this.running === read) this.running = null;
      });
      this.running = read;
      return read;
    }
    this.queued ??= this.running.then(
      () => this.afterRunning(),
      () => this.afterRunning(),
    );
    return this.queued;
  }

  private afterRunning(): Promise<Tables> {
    this.queued = null;
    return this.freshTables();
  }

  /** Learns the key of a new connection's caller; call it as the connection is accepted. */
  learn(socket: Socket): Promise<string> {
    const cached = this.known.get(socket);
    if (cached !== undefined) return cached;
    const { remoteAddress, remotePort, localAddress, localPort } = socket;
    const byAddress = `addr:${remoteAddress ?? "unknown"}`;
    let key: Promise<string> = Promise.resolve(byAddress);
    if (remoteAddress && localAddress && remotePort && localPort && isLoopback(remoteAddress)) {
      key = this.freshTables().then(
        (tables) => {
          // Without any table (no /proc) local callers cannot be told apart: they share the address.
          if (tables === null) return byAddress;
          for (const t of tables) {
            const uid = ownerOf(t, remoteAddress, remotePort, localAddress, localPort);
            if (uid !== null) return `uid:${uid}`;
          }
          return UNKNOWN_CLIENT;
        },
        () => UNKNOWN_CLIENT,
      );
    }
    this.known.set(socket, key);
    return key;
  }

  /** The key of the caller on `socket` (learned now if the connection was not seen accepted). */
  of(socket: Socket): Promise<string> {
    return this.known.get(socket) ?? this.learn(socket);
  }
}

const shared = new ClientKeys();

/** The client key of the caller on `socket`: "uid:N" for a local account, else "addr:ADDRESS". */
export function clientOf(socket: Socket): Promise<string> {
  return shared.of(socket);
}

const isLoopback = (a: string): boolean =>
  a === "::1" || a.startsWith("127.") || a.startsWith("::ffff:127.");

/**
 * The uid column of the row of a /proc/net/tcp (or tcp6) text whose local end is
 * `address:port` and remote end `peer:peerPort`, while a program still holds that end.
 */
export function ownerInTable(
  text: string,
  address: string,
  port: number,
  peer: string,
  peerPort: number,
  v6: boolean,
): number | null {
  return ownerOf({ text, v6 }, address, port, peer, peerPort);
}

// The owners of a table's rows by their two ends, made once per read of the table: every
// connection accepted while one read ran asks the same read, and a table of many connections
// (thousands in a wait state after a burst of short ones) scanned once per connection held the
// event loop for as long as connections times rows.
const ownersByRead = new WeakMap<{ text: string; v6: boolean }, Map<string, number | null>>();

function ownerOf(
  table: { text: string; v6: boolean },
  address: string,
  port: number,
  peer: string,
  peerPort: number,
): number | null {
  const local = `${procAddress(address, table.v6)}:${hex(port, 4)}`;
  const remote = `${procAddress(peer, table.v6)}:${hex(peerPort, 4)}`;
  if (local.startsWith("?") || remote.startsWith("?")) return null;
  let owners = ownersByRead.get(table);
  if (owners === undefined) {
    owners = new Map();
    for (const line of table.text.split("\n")) {
      const cols = line.trim().split(/\s+/);
      if (cols.length <= 9) continue;
      const ends = `${cols[1]} ${cols[2]}`;
      // A row with no inode is an end its program has let go of (closed, in a wait state): the
      // kernel shows uid 0 for it whoever owned it. The first row of two ends is the one read.
      if (!owners.has(ends)) owners.set(ends, cols[9] === "0" ? null : Number(cols[7]));
    }
    ownersByRead.set(table, owners);
  }
  return owners.get(`${local} ${remote}`) ?? null;
}

const hex = (n: number, width: number): string => n.toString(16).toUpperCase().padStart(width, "0");

/** An address as the kernel's table writes it: each 32-bit word in the machine's byte order. */
function procAddress(address: string, v6: boolean): string {
  const mapped = address.startsWith("::ffff:") ? address.slice(7) : null;
  let bytes: number[];
  if (!v6) {
    const v4 = mapped ?? address;
    if (!isIPv4(v4)) return "?";
    bytes = v4.split(".").map(Number);
  } else if (mapped !== null && isIPv4(mapped)) {
    bytes = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, ...mapped.split(".").map(Number)];
  } else {
    if (!isIPv6(address)) return "?";
    bytes = ipv6Bytes(address);
  }
  const little = endianness() === "LE";
  let out = "";
  for (let w = 0; w < bytes.length; w += 4) {
    const word = bytes.slice(w, w + 4);
    for (const b of little ? word.reverse() : word) out += hex(b, 2);
  }
  return out;
}

function ipv6Bytes(address: string): number[] {
  const [head, tail] = address.split("::") as [string, string | undefined];
  const groups = (s: string | undefined) => (s ? s.split(":").map((g) => parseInt(g, 16)) : []);
  const h = groups(head);
  const t = groups(tail);
  const all =
    tail === undefined ? h : [...h, ...Array<number>(8 - h.length - t.length).fill(0), ...t];
  return all.flatMap((g) => [g >> 8, g & 0xff]);
}

/**
 * Counts failures per key over a sliding window: a key with `max` failures in the last
 * `windowMs` is locked until the oldest of them leaves the window. Kept in the database, so
 * every instance of the service counts the same tries; a reset of the store forgives.
 */
export class FailureWindow {
  constructor(
    readonly max: number,
    readonly windowMs: number,
    /** Which count this is: keys of different windows never meet. */
    private readonly name: string,
  ) {}

  private key(key: string): string {
    return `${this.name}\n${key}`;
  }

  /** Milliseconds until `key` may try again; 0 when it is not locked. */
  async lockedFor(runner: Runner, key: string, now: number): Promise<number> {
    const k = this.key(key);
    await sql`DELETE FROM signin_failures WHERE key = ${k} AND at <= ${now - this.windowMs}`.execute(
      runner,
    );
    const recent = await rows(
      runner,
      sql<{
        at: number;
      }>`SELECT at FROM signin_failures WHERE key = ${k} ORDER BY at DESC LIMIT ${this.max}`,
    );
    return recent.length >= this.max ? recent[this.max - 1]!.at + this.windowMs - now : 0;
  }

  async fail(runner: Runner, key: string, now: number): Promise<void> {
    await sql`INSERT INTO signin_failures (key, at) VALUES (${this.key(key)}, ${now})`.execute(
      runner,
    );
  }

  /** Takes back one failure counted at `at`: a try counted before its check that passed. */
  async forgive(runner: Runner, key: string, at: number): Promise<void> {
    const k = this.key(key);
    await sql`DELETE FROM signin_failures WHERE seq = (SELECT max(seq) FROM signin_failures WHERE key = ${k} AND at = ${at})`.execute(
      runner,
    );
  }

  async clear(runner: Runner, key: string): Promise<void> {
    await sql`DELETE FROM signin_failures WHERE key = ${this.key(key)}`.execute(runner);
  }
}
