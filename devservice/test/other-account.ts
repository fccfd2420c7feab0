// A second local account for the tests that need one: the service tells callers apart by the
// account owning their socket, so a test of that needs a caller the kernel sees as someone else.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { existsSync, readFileSync } from "node:fs";
import { userInfo } from "node:os";

export interface OtherAccountRun {
  /** What the script wrote to its standard output. */
  out: string;
  /** The account the kernel (and so the service) saw it as. */
  uid: number;
}

const NOBODY = 65534;

/** The first subordinate id of the user in `file` (/etc/subuid or /etc/subgid), if any. */
export function subordinateId(file: string, name: string, id: number): number | null {
  if (!existsSync(file)) return null;
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const [owner, start, count] = line.trim().split(":");
    if ((owner === name || owner === String(id)) && Number(count) >= 1) return Number(start);
  }
  return null;
}

function onPath(program: string): boolean {
  return spawnSync("sh", ["-c", `command -v ${program}`], { stdio: "ignore" }).status === 0;
}

/** The account asOtherAccount's scripts run as, as the kernel (and so the service) sees it. */
export function otherAccountId(): number {
  return process.getuid!() === 0 ? NOBODY : otherIds()[0];
}

function otherIds(): [number, number] {
  const me = userInfo();
  const missing = ["newuidmap", "newgidmap", "unshare"].filter((p) => !onPath(p));
  if (missing.length > 0)
    throw new Error(
      `this test acts as a second local account: without root that needs ${missing.join(", ")} (packages uidmap, util-linux)`,
    );
  const subUid = subordinateId("/etc/subuid", me.username, me.uid);
  const subGid = subordinateId("/etc/subgid", me.username, me.uid);
  if (subUid === null || subGid === null)
    throw new Error(
      `this test acts as a second local account: ${me.username} has no subordinate ids in /etc/subuid and /etc/subgid (usermod --add-subuids/--add-subgids)`,
    );
  return [subUid, subGid];
}

/**
 * Runs `script` (a node program's text) as another local account and resolves with its output.
 * As root the child becomes nobody; otherwise it runs in a user namespace and becomes the first of
 * the user's subordinate ids, mapped by newuidmap and newgidmap. The child starts as this account
 * and changes only once started, so it needs no path of its own to this node: a clone in a 0700
 * home folder works. Rejects, saying what is missing, where neither way is open.
 */
export async function asOtherAccount(script: string): Promise<OtherAccountRun> {
  const root = process.getuid!() === 0;
  const [uid, gid] = root ? [NOBODY, NOBODY] : otherIds();
  // The program that turns into the account (its id inside the namespace) and runs the script.
  const become = (
    inner: number,
  ) => `try { process.setgroups([${inner}]); process.setgid(${inner}); process.setuid(${inner}); }
catch (e) { process.stderr.write("cannot become the other account: " + e.message + "\\n"); process.exit(97); }
${script}`;
  let child;
  if (root) {
    child = spawn(process.execPath, ["-e", become(NOBODY)], {
      cwd: "/",
      stdio: ["ignore", "pipe", "pipe"],
    });
  } else {
    // The namespace maps its id 0 to this account and its id 1 to the subordinate one. A program
    // keeps its capabilities in the namespace only when started there as id 0 after the map is
    // written, so the first node waits for the map and then starts the one that changes account.
    const boot = `process.stdout.write("ready\\n");
process.stdin.once("data", () => {
  process.stdin.destroy();
  const c = require("node:child_process").spawn(process.execPath, ["-e", ${JSON.stringify(become(1))}], { stdio: "inherit" });
  c.on("exit", (code) => process.exit(code ?? 1));
});`;
    child = spawn("unshare", ["--user", "--", process.execPath, "-e", boot], {
      cwd: "/",
      stdio: ["pipe", "pipe", "pipe"],
    });
  }
  let out = "";
  let err = "";
  child.stdout.on("data", (c) => (out += String(c)));
  child.stderr.on("data", (c) => (err += String(c)));
  const exited = once(child, "close") as Promise<[number | null, string | null]>;
  if (!root) {
    const ready = new Promise<boolean>((resolve) => {
      child.stdout.on("data", () => out.startsWith("ready\n") && resolve(true));
      void exited.then(() => resolve(false));
    });
    if (!(await ready)) {
      const [code] = await exited;
      throw new Error(
        `this test acts as a second local account, whose user namespace did not start (exit ${code}; a chroot or the kernel's settings refuse them): ${err.trim()}`,
      );
    }
    const me = [process.getuid!(), process.getgid!()];
    for (const [map, own, id] of [
      ["newuidmap", me[0], uid],
      ["newgidmap", me[1], gid],
    ] as const) {
      const ranges = ["0", String(own), "1", "1", String(id), "1"];
      const r = spawnSync(map, [String(child.pid), ...ranges], { encoding: "utf8" });
      if (r.status !== 0) {
        child.kill();
        throw new Error(
          `this test acts as a second local account: ${map} ${child.pid} ${ranges.join(" ")} failed: ${(r.stderr || String(r.error)).trim()}`,
        );
      }
    }
    child.stdin!.end("go\n");
    out = out.slice("ready\n".length);
  }
  const [code] = await exited;
  if (code !== 0)
    throw new Error(`the second local account's script failed (exit ${code}): ${err.trim()}`);
  return { out, uid };
}
