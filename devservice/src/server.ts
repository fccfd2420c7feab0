// The service's routes: the account, the three record kinds, sign-in (routes/auth.ts), the marketplace
// (routes/marketplace.ts), and (only when asked for) the control routes of the tests.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import type { Socket } from "node:net";
import type { TLSSocket } from "node:tls";
import { randomUUID } from "node:crypto";
import type { AddressInfo } from "node:net";
import { dirname } from "node:path";
import { ClientKeys, type SocketTables } from "./clients.js";
import {
  applyCors,
  checkHost,
  checkOrigin,
  HttpError,
  pagingHeaders,
  positiveInt,
  readJsonBody,
  sendError,
  sendJson,
  sendJsonStream,
  sendNoContent,
  type JsonBody,
  type JsonBounds,
} from "./http.js";
import { mountAssistant } from "./assistant.js";
import type { AssistantConfig } from "./assistant_model.js";
import { mountChats } from "./chats.js";
import { DEFAULT_NEW_ACCOUNTS_PER_DAY, EMAIL_RE, mountAuth } from "./routes/auth.js";
import { mountMarketplace } from "./routes/marketplace.js";
import { exactNumbers, KINDS, readFields, type Json, type Kind } from "./records.js";
import { isPostgresUrl, type Tx } from "./db/database.js";
import { defaultDbFile } from "./paths.js";
import { Store, type StoredRecord, type User } from "./store.js";

export interface ServiceOptions {
  host: string;
  port: number;
  /** The database: a SQLite file, or a postgres:// URL of a PostgreSQL server. */
  dbFile: string;
  /**
   * The folder of the service's own files (assistant.json): beside a SQLite file by default, the
   * user's data folder with a PostgreSQL server.
   */
  dataDir?: string;
  /** A certificate (chain) and its key, PEM: the service then speaks only HTTPS. */
  tls?: { cert: Buffer | string; key: Buffer | string };
  /** Origins whose pages may read the answers (CORS). */
  origins: string[];
  /** Enables /__control/*: approve an attempt, issue a token, reset the store. Tests only. */
  testControl: boolean;
  /** Host names the service also answers to besides the loopback ones and the one it listens on. */
  hosts?: string[];
  /** The clock of token ends and sign-in locks (milliseconds); tests give their own. */
  now?: () => number;
  /** The assistant's model; none: the assistant answers 503 saying how to set one. */
  assistant?: AssistantConfig | null;
  /** Email addresses of the marketplace's moderators. */
  moderators?: string[];
  /** The kernel's socket tables, read to learn a local caller's account; tests give their own. */
  socketTables?: SocketTables;
  /** The local account that runs the service (owner of the records); the process's by default. */
  serviceUid?: number | null;
  /** New accounts one caller may make in a day. */
  newAccountsPerDay?: number;
  /** Told of each approval's outcome on the approval page (tests wait for it). */
  onApproval?: (client: string, status: number) => void;
}

/** Where the service keeps its own files for these options. */
export function dataDirOf(options: { dbFile: string; dataDir?: string }): string {
  return (
    options.dataDir ?? dirname(isPostgresUrl(options.dbFile) ? defaultDbFile() : options.dbFile)
  );
}

export const DEFAULT_ORIGINS = [
  "quorvanel://app", // the application's own pages
  "http://localhost:5173", // vite dev
  "http://127.0.0.1:5173",
  "http://localhost:4173", // vite preview
  "http://127.0.0.1:4173",
];

/** Bodies of the record routes: a script body is the largest thing a caller sends. */
const RECORD_BODY: JsonBounds = { limit: 16 * 1024 * 1024, maxDepth: 64 };
/** Bodies of the small routes. */
const SMALL_BODY: JsonBounds = { limit: 4 * 1024, maxDepth: 4 };
/** Page size of a list when only `page` is given, and the largest size asked for. */
const DEFAULT_PAGE_ITEMS = 20;
const MAX_PAGE_ITEMS = 1000;
/** What GET /identity answers as `service`: the launcher and the interface look for it. */
export const SERVICE_NAME = "quorvanel-devservice";

type Handler = (ctx: Ctx) => Promise<void> | void;
interface Ctx {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  params: string[];
}
interface Route {
  method: string;
  pattern: RegExp;
  handler: Handler;
}

export class Service {
  private opened: Store | null = null;
  private opening: Promise<Store> | null = null;
  private readonly server: Server;
  private readonly routes: Route[] = [];
  private readonly origins: Set<string>;
  private readonly hosts: Set<string>;
  private readonly now: () => number;
  private readonly clients: ClientKeys;
  /** New at each start: tells a caller that the service it found is the one it started. */
  readonly instanceId = randomUUID();

  constructor(readonly options: ServiceOptions) {
    this.origins = new Set(options.origins);
    this.now = options.now ?? Date.now;
    const listening = options.host.includes(":") ? `[${options.host}]` : options.host;
    this.hosts = new Set(
      ["localhost", "127.0.0.1", "[::1]", listening, ...(options.hosts ?? [])].map((h) =>
        h.toLowerCase(),
      ),
    );
    this.clients = new ClientKeys(options.socketTables);
    const handler = (req: IncomingMessage, res: ServerResponse) => void this.handle(req, res);
    this.server = options.tls
      ? createHttpsServer({ cert: options.tls.cert, key: options.tls.key }, handler)
      : createServer(handler);
    // Who is at the other end is read while that end is surely still open: as it is accepted,
    // or over HTTPS once its handshake is done (the requests come on the TLS socket).
    if (options.tls)
      this.server.on("secureConnection", (socket: TLSSocket) => this.clients.learn(socket));
    else this.server.on("connection", (socket: Socket) => this.clients.learn(socket));
    this.server.keepAliveTimeout = 5000;
  }

  /** The store, once `open` (or `listen`) has opened it. */
  get store(): Store {
    if (this.opened === null) throw new Error("the service's database is not open yet");
    return this.opened;
  }

  /** Opens the database (bringing it up to date) and sets up the routes on it; once. */
  open(): Promise<Store> {
    this.opening ??= Store.open(this.options.dbFile).then((store) => {
      this.opened = store;
      this.defineRoutes();
      return store;
    });
    return this.opening;
  }

  /** Starts listening; resolves with the base address (the port is the real one when 0 was asked). */
  async listen(): Promise<string> {
    await this.open();
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(this.options.port, this.options.host, () => {
        const { port } = this.server.address() as AddressInfo;
        const host = this.options.host.includes(":") ? `[${this.options.host}]` : this.options.host;
        resolve(`${this.options.tls ? "https" : "http"}://${host}:${port}`);
      });
    });
  }

  close(): Promise<void> {
    return new Promise((resolve) => {
      this.server.close(() => {
        void (this.opened?.close() ?? Promise.resolve()).then(() => resolve());
      });
      this.server.closeAllConnections();
    });
  }

  private route(method: string, path: string, handler: Handler): void {
    // ":x" segments match one path segment; the rest is literal.
    const pattern = new RegExp("^" + path.replace(/:[a-z]+/g, "([^/]+)") + "$");
    this.routes.push({ method, pattern, handler });
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    try {
      // A page of another site whose name was pointed at this machine speaks to us as that
      // name: only our own names are answered.
      checkHost(req, this.hosts);
      if (applyCors(req, res, this.origins)) return;
      checkOrigin(req, this.origins);
      const url = new URL(req.url ?? "/", "http://service");
      let pathMatched = false;
      for (const r of this.routes) {
        const m = r.pattern.exec(url.pathname);
        if (!m) continue;
        pathMatched = true;
        if (r.method !== req.method) continue;
        const params = m.slice(1).map((p) => {
          try {
            return decodeURIComponent(p);
          } catch {
            throw new HttpError(400, "The address holds a malformed escape");
          }
        });
        await r.handler({ req, res, url, params });
        return;
      }
      if (pathMatched) throw new HttpError(405, `${req.method} is not allowed on ${url.pathname}`);
      throw new HttpError(404, `No route for ${req.method} ${url.pathname}`);
    } catch (e) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (e instanceof HttpError) {
        sendError(res, e.status, e.detail);
      } else {
        console.error("devservice: request failed:", e);
        sendError(res, 500, "Internal error of the service");
      }
    }
  }

  private async jsonBody(
    req: IncomingMessage,
    bounds: JsonBounds = SMALL_BODY,
  ): Promise<Record<string, unknown>> {
    return (await readJsonBody(req, bounds)).value;
  }

  private bearer(req: IncomingMessage): string {
    const header = req.headers.authorization;
    if (header === undefined) throw new HttpError(401, "Sign-in required");
    const m = /^Bearer ([A-Za-z0-9_\-.~+/=]{1,512})$/.exec(header);
    if (!m) throw new HttpError(401, "Invalid or expired sign-in token");
    return m[1]!;
  }

  private async signedIn(req: IncomingMessage): Promise<User> {
    const user = await this.store.userByToken(this.bearer(req), this.now());
    if (user === null) throw new HttpError(401, "Invalid or expired sign-in token");
    return user;
  }

  private defineRoutes(): void {
    // Who answers on this port: another program there would not say this.
    this.route("GET", "/identity", ({ res }) => {
      sendJson(res, 200, { service: SERVICE_NAME, instance: this.instanceId });
    });

    mountAuth({
      route: (method, path, handler) => this.route(method, path, handler),
      store: this.store,
      now: this.now,
      clientOf: (req) => this.clients.of(req.socket),
      serviceUid:
        this.options.serviceUid !== undefined
          ? this.options.serviceUid
          : (process.getuid?.() ?? null),
      newAccountsPerDay: this.options.newAccountsPerDay ?? DEFAULT_NEW_ACCOUNTS_PER_DAY,
      bearer: (req) => this.bearer(req),
      onApproval: this.options.onApproval,
    });

    this.route("GET", "/me", async ({ req, res }) => {
      const u = await this.signedIn(req);
      sendJson(res, 200, {
        id: u.id,
        name: u.name,
        email: u.email,
        created_at: u.created_at,
        profile_picture_url: null,
      });
    });

    for (const kind of KINDS) this.recordRoutes(kind);

    const mount = {
      route: (method: string, path: string, handler: Handler) => this.route(method, path, handler),
      signedIn: (req: IncomingMessage) => this.signedIn(req),
      store: this.store,
      now: this.now,
      assistant: this.options.assistant ?? null,
      dataDir: dataDirOf(this.options),
    };
    mountChats(mount, mountAssistant(mount));

    mountMarketplace({ ...mount, moderators: this.options.moderators ?? [] });

    if (this.options.testControl) this.controlRoutes();
  }

  private recordRoutes(kind: Kind): void {
    const base = `/${kind.path}`;
    const notFound = (id: string) =>
      new HttpError(404, `No ${kind.noun} with id ${JSON.stringify(id)}`);
    const macros = KINDS.find((k) => k.path === "macros")!;
    const profiles = KINDS.find((k) => k.path === "profiles")!;

    // A macro may only name one of its owner's own profiles.
    const checkProfile = async (userId: string, fields: Record<string, Json>, tx: Tx) => {
      if (kind !== macros || typeof fields.profile_id !== "string") return;
      if ((await this.store.get(profiles, userId, fields.profile_id, tx)) === null)
        throw new HttpError(422, "profile_id does not name one of your profiles");
    };

    this.route("GET", base, async ({ req, res, url }) => {
      const user = await this.signedIn(req);
      const total = await this.store.count(kind, user.id);
      const paged = url.searchParams.has("page") || url.searchParams.has("items");
      // Without paging arguments the whole list comes back: the interface reads all of it.
      const items = paged
        ? positiveInt(url, "items", DEFAULT_PAGE_ITEMS, MAX_PAGE_ITEMS)
        : Math.max(total, 1);
      const page = paged ? positiveInt(url, "page", 1, Number.MAX_SAFE_INTEGER) : 1;
      // Sent as it is read, a batch of rows at a time: a list of tens of megabytes is never
      // one string, and other requests are answered between its batches.
      await sendJsonStream(
        res,
        200,
        this.store.listChunks(kind, user.id, items, (page - 1) * items),
        pagingHeaders(page, items, total),
      );
    });

    this.route("POST", base, async ({ req, res }) => {
      // A caller whose token this instance found valid lately has it checked by the statement
      // that writes its record, not read first. Any other caller's token is read before its
      // body, as is this one's wherever the answer is not that write's.
      const hint = this.store.tokenHint(this.bearer(req), this.now());
      const user = hint === null ? await this.signedIn(req) : null;
      const proven = async () => user ?? (await this.signedIn(req));
      let fields: Record<string, Json>;
      try {
        const { value, exact } = await this.recordBody(req, kind);
        fields = readFields(kind, value, true, exact);
      } catch (e) {
        await proven(); // a stranger is told so, not what was wrong with its body
        throw e;
      }
      // Only a macro that names a profile has something to check first (under the user's lock,
      // against a delete of that profile); any other new record is one statement.
      let created: StoredRecord | null;
      if (kind === macros && typeof fields.profile_id === "string") {
        const { id } = await proven();
        created = await this.store.forUser(id, async (tx) => {
          await checkProfile(id, fields, tx);
          return this.store.create(kind, id, fields, tx);
        });
      } else {
        created = hint && (await this.store.createWithToken(kind, hint, fields, this.now()));
        // The token changed since: read as any other (a 401 when it went).
        created ??= await this.store.create(kind, (await proven()).id, fields);
      }
      sendJson(res, 201, created);
    });

    this.route("GET", `${base}/:id`, async ({ req, res, params }) => {
      const user = await this.signedIn(req);
      const record = await this.store.get(kind, user.id, params[0]!);
      if (record === null) throw notFound(params[0]!);
      sendJson(res, 200, record);
    });

    this.route("PATCH", `${base}/:id`, async ({ req, res, params }) => {
      const user = await this.signedIn(req);
      const id = params[0]!;
      const { value: body, exact } = await this.recordBody(req, kind);
      if (
        body.id !== undefined &&
        (typeof body.id !== "string" || body.id.toLowerCase() !== id.toLowerCase())
      )
        throw new HttpError(422, "id in the body does not match the address");
      const fields = readFields(kind, body, false, exact);
      const updated = await this.store.forUser(user.id, async (tx) => {
        await checkProfile(user.id, fields, tx);
        return this.store.update(kind, user.id, id, fields, tx);
      });
      if (updated === null) throw notFound(id);
      sendJson(res, 200, updated);
    });

    this.route("DELETE", `${base}/:id`, async ({ req, res, params }) => {
      const user = await this.signedIn(req);
      const id = params[0]!.toLowerCase();
      const removed = await this.store.forUser(user.id, async (tx) => {
        if (!(await this.store.remove(kind, user.id, id, tx))) return false;
        // A deleted profile's macros stay, moved to the global profile; a deleted macro's
        // bindings go from every profile.
        if (kind === profiles)
          await this.store.rewriteAll(
            macros,
            user.id,
            (m) => (m.profile_id === id ? { profile_id: null } : null),
            tx,
          );
        if (kind === macros)
          await this.store.rewriteAll(
            profiles,
            user.id,
            (p) => {
              const list = (p.mappings ?? []) as { resource_id?: unknown }[];
              const kept = list.filter(
                (x) => typeof x.resource_id !== "string" || x.resource_id.toLowerCase() !== id,
              );
              return kept.length === list.length ? null : { mappings: kept as Json };
            },
            tx,
          );
        return true;
      });
      if (!removed) throw notFound(params[0]!);
      sendNoContent(res);
    });
  }

  /**
   * A record body, and the same with its numbers as written where JSON.parse would blur
   * them: macros and profiles hold only whole numbers, which the core reads exactly.
   */
  private async recordBody(
    req: IncomingMessage,
    kind: Kind,
  ): Promise<{ value: Record<string, unknown>; exact: Record<string, unknown> }> {
    const body: JsonBody = await readJsonBody(req, RECORD_BODY);
    const exact =
      body.exoticNumbers && kind.path !== "scripts" ? exactNumbers(body.text) : body.value;
    return { value: body.value, exact };
  }

  private controlRoutes(): void {
    this.route("POST", "/__control/reset", async ({ res }) => {
      await this.store.reset();
      sendNoContent(res);
    });
    this.route("POST", "/__control/approve", async ({ req, res }) => {
      const body = await this.jsonBody(req);
      const id = String(body.attempt_id ?? "");
      const email = String(body.email ?? "user@example.test");
      if (
        !(await this.store.approveAttempt(
          id,
          email,
          typeof body.name === "string" ? body.name : null,
          this.now(),
        ))
      )
        throw new HttpError(404, "No open sign-in attempt with that id");
      sendNoContent(res);
    });
    this.route("POST", "/__control/token", async ({ req, res }) => {
      const body = await this.jsonBody(req);
      const email = String(body.email ?? "");
      if (!EMAIL_RE.test(email)) throw new HttpError(422, "email is required");
      const user = await this.store.userByEmail(
        email,
        typeof body.name === "string" ? body.name : null,
      );
      sendJson(res, 200, {
        token: await this.store.issueToken(user.id, this.now()),
        user_id: user.id,
      });
    });
  }
}
