// A private PostgreSQL server for the tests: made with initdb in a temporary folder, listening
// only on a unix socket in that folder (no TCP port, no system service), stopped and removed
// after. initdb refuses to run as root, so as root the server runs as nobody, which owns its
// folder; otherwise as the invoking user.
import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const NOBODY = 65534;
/** The superuser initdb makes: the tests connect as it over the socket, trusted. */
export const PG_USER = "qv";

/** The folder of the newest PostgreSQL server programs Debian installed (one per major version). */
export function postgresBin(): string {
  const root = "/usr/lib/postgresql";
  const majors = existsSync(root)
    ? readdirSync(root)
        .filter((d) => /^\d+$/.test(d) && existsSync(join(root, d, "bin", "initdb")))
        .sort((a, b) => Number(b) - Number(a))
    : [];
  if (majors.length === 0)
    throw new Error(
      "these tests start their own PostgreSQL server, and none is installed: no /usr/lib/postgresql/<major>/bin/initdb (Debian package postgresql; bash scripts/install-deps.sh installs it)",
    );
  return join(root, majors[0]!, "bin");
}

export interface PgServer {
  /** The folder of its socket: the `host` of a connection. */
  socketDir: string;
  /** A postgres:// URL of database `name` on the server. */
  url(name: string): string;
  /** The server's first process (the parent of every connection's). */
  pid(): number;
  stop(): Promise<void>;
}

function run(program: string, args: string[], uid: number | null): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, {
      stdio: ["ignore", "pipe", "pipe"],
      ...(uid !== null ? { uid, gid: uid } : {}),
      env: { ...process.env, LC_ALL: "C.UTF-8", LANG: "C.UTF-8" },
      cwd: "/",
    });
    let out = "";
    child.stdout.on("data", (c) => (out += String(c)));
    child.stderr.on("data", (c) => (out += String(c)));
    child.on("error", reject);
    child.on("close", (code) =>
      code === 0
        ? resolve(out)
        : reject(new Error(`${program} ${args.join(" ")} failed (exit ${code}): ${out.trim()}`)),
    );
  });
}

/** Starts a server; resolves once it takes connections. */
export async function startPostgres(): Promise<PgServer> {
  const bin = postgresBin();
  const root = process.getuid?.() === 0;
  const uid = root ? NOBODY : null;
  const dir = mkdtempSync(join(tmpdir(), "qv-pg-"));
  const data = join(dir, "data");
  if (uid !== null) {
    chownSync(dir, uid, uid);
  }
  chmodSync(dir, 0o755);
  const stopAll = () => {
    spawnSync(join(bin, "pg_ctl"), ["stop", "-D", data, "-m", "immediate", "-w"], {
      stdio: "ignore",
      ...(uid !== null ? { uid, gid: uid } : {}),
    });
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await run(
      join(bin, "initdb"),
      ["-D", data, "-U", PG_USER, "--auth=trust", "--encoding=UTF8", "--locale=C.UTF-8", "-N"],
      uid,
    );
    // Only the socket in our folder; fsync off, as nothing outlives the run.
    const options = `-k ${dir} -c listen_addresses= -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300`;
    await run(
      join(bin, "pg_ctl"),
      ["start", "-D", data, "-w", "-t", "120", "-l", join(dir, "log"), "-o", options],
      uid,
    );
  } catch (e) {
    stopAll();
    throw e;
  }
  process.once("exit", stopAll);
  return {
    socketDir: dir,
    url: (name) => `postgres://${PG_USER}@localhost/${name}?host=${encodeURIComponent(dir)}`,
    pid: () => Number(readFileSync(join(data, "postmaster.pid"), "latin1").split("\n")[0]),
    async stop() {
      process.off("exit", stopAll);
      stopAll();
    },
  };
}
