// The one REST client of the cloud service. The sign-in token lives here, in memory only; the
// core keeps the stored copy.
import { invoke, type Macro, type Profile } from "@/bridge";
import { getServerUrl, loadServerId } from "./servers";

/** Whether the address is a service on this machine (where any account can listen). */
export function isLoopbackUrl(url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return false;
  }
  return (
    host === "localhost" ||
    host.endsWith(".localhost") ||
    host === "[::1]" ||
    /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host)
  );
}

/** Settles once the service at `url` may be talked to; rejects with the reason it may not. */
export type ServiceCheck = (url: string) => Promise<void>;

/**
 * The core checks that a service on this machine is the user's own before anything, the
 * token above all, is sent to it; a remote service has its TLS certificate for that.
 */
export const checkServiceWithCore: ServiceCheck = async (url) => {
  if (!isLoopbackUrl(url)) return;
  try {
    await invoke("check_local_service", { url });
  } catch (reason) {
    throw new Error(reason instanceof Error ? reason.message : String(reason));
  }
};

export class ApiError extends Error {
  override readonly name = "ApiError";
  constructor(
    readonly status: number,
    readonly detail: string,
  ) {
    super(detail);
  }
}

/** The first `errors[].detail` of an error body when it is a non-empty text. */
export function errorMessage(status: number, text: string): string {
  try {
    const body = JSON.parse(text) as { errors?: { detail?: unknown }[] };
    const detail = Array.isArray(body?.errors) ? body.errors[0]?.detail : undefined;
    if (typeof detail === "string" && detail !== "") return detail;
  } catch {
    // not JSON: the fallback below
  }
  return `Request failed (${status})`;
}

export interface MacroRecord extends Macro {
  profile_id?: string | null;
}

export type ProfileRecord = Profile;

export interface ScriptRecord {
  id: string;
  name: string | null;
  body: string | null;
  enabled: boolean;
  state: Record<string, unknown> | null;
  imported_marketplace_item_id?: string | null;
  imported_marketplace_version?: string | null;
  published_marketplace_item_id?: string | null;
  [extra: string]: unknown;
}

export interface UserRecord {
  id: string;
  name?: string | null;
  email: string;
  created_at: string;
  profile_picture_url?: string | null;
}

export interface LoginAttempt {
  attempt_id: string;
  poll_secret: string;
  /** The short code the approval page shows too (services that give one). */
  code?: string;
}

export interface PollAnswer {
  status: string;
  token?: string;
}

export interface Pagination {
  current_page: number;
  page_items: number;
  total_pages: number;
  total_count: number;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

/** The paging of a list answer, from its headers, with the defaults for missing ones. */
export function readPagination(headers: Headers, defaultItems: number): Pagination {
  const num = (name: string, fallback: number) => {
    const raw = headers.get(name);
    const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
    return Number.isFinite(n) ? n : fallback;
  };
  return {
    current_page: num("Current-Page", 1),
    page_items: num("Page-Items", defaultItems),
    total_pages: num("Total-Pages", 1),
    total_count: num("Total-Count", 0),
  };
}

async function readText(res: Response): Promise<string> {
  try {
    return await res.text();
  } catch {
    return "";
  }
}

export class ApiClient {
  private token: string | null = null;

  constructor(
    public baseUrl: string,
    private readonly checkService: ServiceCheck = checkServiceWithCore,
  ) {
    this.setBaseUrl(baseUrl);
  }

  /** Every call to a service goes through here: checked first, then sent. */
  private async send(url: string, init: RequestInit): Promise<Response> {
    await this.checkService(url);
    return fetch(url, init);
  }

  setBaseUrl(url: string): void {
    this.baseUrl = url.replace(/\/+$/, "");
  }

  setToken(token: string | null): void {
    this.token = token ? token : null;
  }

  get hasToken(): boolean {
    return this.token !== null;
  }

  private headers(): Record<string, string> {
    return this.token
      ? { ...JSON_HEADERS, Authorization: `Bearer ${this.token}` }
      : { ...JSON_HEADERS };
  }

  async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await this.send(`${this.baseUrl}${path}`, {
      method,
      headers: this.headers(),
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) {
      const text = await readText(res);
      throw new ApiError(res.status, errorMessage(res.status, text));
    }
    if (res.status === 204) return undefined as T;
    return (await res.json()) as T;
  }

  /** The path and query of `url` when it is an address of this client's service, else null. */
  servicePath(url: string): string | null {
    try {
      const target = new URL(url);
      return target.origin === new URL(this.baseUrl).origin
        ? target.pathname + target.search
        : null;
    } catch {
      return null;
    }
  }

  /** The bytes at `path` of the service, fetched with the sign-in (its images need one). */
  async getBlob(path: string): Promise<Blob> {
    const res = await this.send(`${this.baseUrl}${path}`, {
      headers: this.token ? { Authorization: `Bearer ${this.token}` } : {},
    });
    if (!res.ok) throw new ApiError(res.status, errorMessage(res.status, await readText(res)));
    return res.blob();
  }

  /** A call whose answer is read as it arrives (the assistant's event stream); not checked. */
  async stream(path: string, body: unknown, signal: AbortSignal): Promise<Response> {
    return this.send(`${this.baseUrl}${path}`, {
      method: "POST",
      headers: { ...this.headers(), Accept: "text/event-stream" },
      body: JSON.stringify(body),
      signal,
    });
  }

  // sign-in: against the given server, never with a token
  async startLogin(serverUrl: string): Promise<LoginAttempt> {
    const res = await this.send(`${serverUrl}/auth/start-login`, {
      method: "POST",
      headers: JSON_HEADERS,
    });
    if (!res.ok) throw new Error(`Failed to start login: ${res.status} ${await readText(res)}`);
    return (await res.json()) as LoginAttempt;
  }

  async pollLogin(serverUrl: string, attemptId: string, pollSecret: string): Promise<PollAnswer> {
    const query = new URLSearchParams({ attempt_id: attemptId, poll_secret: pollSecret });
    const res = await this.send(`${serverUrl}/auth/poll-login?${query.toString()}`, {
      headers: JSON_HEADERS,
    });
    if (!res.ok) throw new Error(`Failed to poll login: ${res.status} ${await readText(res)}`);
    return (await res.json()) as PollAnswer;
  }

  getMe = () => this.request<UserRecord>("GET", "/me");
  /** Ends the token on the service (sign-out), so no kept copy of it works any more. */
  revokeToken = () => this.request<unknown>("POST", "/auth/logout");

  getMacros = () => this.request<MacroRecord[]>("GET", "/macros");
  getMacro = (id: string) => this.request<MacroRecord>("GET", `/macros/${id}`);
  createMacro = (fields: Partial<MacroRecord>) =>
    this.request<MacroRecord>("POST", "/macros", fields);
  updateMacro = (record: Partial<MacroRecord> & { id: string }) =>
    this.request<MacroRecord>("PATCH", `/macros/${record.id}`, record);
  deleteMacro = (id: string) => this.request<unknown>("DELETE", `/macros/${id}`);

  getProfiles = () => this.request<ProfileRecord[]>("GET", "/profiles");
  createProfile = (fields: Partial<ProfileRecord>) =>
    this.request<ProfileRecord>("POST", "/profiles", fields);
  updateProfile = (record: Partial<ProfileRecord> & { id: string }) =>
    this.request<ProfileRecord>("PATCH", `/profiles/${record.id}`, record);
  deleteProfile = (id: string) => this.request<unknown>("DELETE", `/profiles/${id}`);

  getScripts = () => this.request<ScriptRecord[]>("GET", "/scripts");
  getScript = (id: string) => this.request<ScriptRecord>("GET", `/scripts/${id}`);
  createScript = (fields: Partial<ScriptRecord>) =>
    this.request<ScriptRecord>("POST", "/scripts", fields);
  updateScript = (record: Partial<ScriptRecord> & { id: string }) =>
    this.request<ScriptRecord>("PATCH", `/scripts/${record.id}`, record);
  deleteScript = (id: string) => this.request<unknown>("DELETE", `/scripts/${id}`);

  /**
   * A paged list read with its paging headers; a refusal fails with `failure` and the status
   * ("Failed to fetch reviews: 500").
   */
  async getPaged<T>(
    path: string,
    query: URLSearchParams,
    defaultItems: number,
    failure: string,
  ): Promise<{ items: T; pagination: Pagination }> {
    const res = await this.send(`${this.baseUrl}${path}?${query.toString()}`, {
      headers: this.headers(),
    });
    if (!res.ok) throw new ApiError(res.status, `${failure}: ${res.status}`);
    return {
      items: (await res.json()) as T,
      pagination: readPagination(res.headers, defaultItems),
    };
  }

  /** A file sent as the multipart field "file", with only the authorisation header. */
  async upload<T>(path: string, file: Blob): Promise<T> {
    const form = new FormData();
    form.append("file", file);
    const res = await this.send(`${this.baseUrl}${path}`, {
      method: "POST",
      headers: this.token ? { Authorization: `Bearer ${this.token}` } : {},
      body: form,
    });
    if (!res.ok) throw new ApiError(res.status, errorMessage(res.status, await readText(res)));
    if (res.status === 204) return undefined as T;
    return (await res.json()) as T;
  }

  /** A paged marketplace list: the body as `items`, the paging from the answer's headers. */
  async getMarketplaceItems(
    page: number,
    name?: string,
    categories?: string[],
    tags?: string[],
    sort?: string,
  ): Promise<{ items: unknown; pagination: Pagination }> {
    const q = new URLSearchParams({ page: String(page) });
    if (name) q.set("name", name);
    if (categories?.length) q.set("categories", categories.join(","));
    if (tags?.length) q.set("tags", tags.join(","));
    if (sort) q.set("sort", sort);
    const res = await this.send(`${this.baseUrl}/marketplace/items?${q.toString()}`, {
      headers: this.headers(),
    });
    if (!res.ok) throw new Error(`Failed to fetch marketplace items: ${res.status}`);
    return { items: await res.json(), pagination: readPagination(res.headers, 20) };
  }
}

/** The one client, pointed at the stored server choice. */
export const apiClient = new ApiClient(getServerUrl("production"));
apiClient.setBaseUrl(getServerUrl(loadServerId()));
