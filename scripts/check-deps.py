#!/usr/bin/env python3
"""Fails when the build or the tests find a library, header or program that no package of the
install step brings: a file from the machine's image, /usr/local or a home folder works here and
is missing on a fresh machine.

What it looks at: every path in the CMake caches of the builds there are (compilers, libraries,
include and package folders, pkg-config's results), the .pc files and include folders of the
pkg-config modules those caches name, the headers each built object was compiled from (ninja's
dependency log), the shared libraries each built program loads, and the programs the scripts
and tests start. Each must belong to a package `scripts/install-deps.sh --list` names, to one
of their dependencies (recursively), or to an essential package; files of the repository itself
(build/node, node_modules) are the install step's own.

    scripts/check-deps.py [build dir...]      (default: build/test build/fuzz, those configured)
    scripts/check-deps.py --packages a,b ...  checks against these packages instead
"""
import glob
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Programs the scripts and tests start (besides the build's own tools, which the caches name).
PROGRAMS = [
    "bash", "make", "git", "python3", "cmake", "ctest", "ninja", "pkg-config", "ccache",
    "clang-format-19", "clang-tidy", "openssl", "curl", "tar", "base64",
    "Xvfb", "xauth", "openbox", "xwininfo", "xdpyinfo", "xev",
    "dbus-daemon", "dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool",
    "WebKitWebDriver", "chromium", "ip", "unshare", "newuidmap", "newgidmap",
]
# Not checked, being used when present and never needed: gdb (stack dumps of a hung
# end-to-end run).
# Cache entries that name places rather than things found.
SKIP_KEYS = re.compile(r"(_BINARY_DIR|_SOURCE_DIR|CMAKE_INSTALL_PREFIX|CMAKE_CACHEFILE_DIR|"
                       r"CMAKE_HOME_DIRECTORY|CMAKE_INSTALL_.*|CMAKE_PROJECT_.*)$")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def installed_packages():
    """name -> (essential, [dependency alternatives lists]), and virtual name -> providers."""
    out = run(["dpkg-query", "-W", "-f",
               "${Package}\t${db:Status-Status}\t${Essential}\t${Pre-Depends}, ${Depends}\t${Provides}\n"]).stdout
    pkgs, provides = {}, {}
    for line in out.splitlines():
        name, status, essential, deps, prov = (line.split("\t") + [""] * 5)[:5]
        if status != "installed":
            continue
        alts = []
        for dep in deps.split(","):
            names = [re.split(r"[\s(:]", a.strip())[0] for a in dep.split("|") if a.strip()]
            if names:
                alts.append(names)
        pkgs[name] = (essential == "yes", alts)
        for p in prov.split(","):
            p = re.split(r"[\s(:]", p.strip())[0]
            if p:
                provides.setdefault(p, []).append(name)
    return pkgs, provides


def allowed_packages(named):
    pkgs, provides = installed_packages()
    todo = [n for n in named] + [n for n, (ess, _) in pkgs.items() if ess]
    seen = set()
    while todo:
        n = todo.pop()
        for real in ([n] if n in pkgs else []) + provides.get(n, []):
            if real in seen:
                continue
            seen.add(real)
            for alt in pkgs[real][1]:
                # Every installed alternative counts: which one the machine chose is its own.
                todo.extend(alt)
    return seen


def owners():
    """path -> packages, from dpkg's file lists."""
    table = {}
    for lst in glob.glob("/var/lib/dpkg/info/*.list"):
        pkg = os.path.basename(lst)[:-5].split(":")[0]
        with open(lst, encoding="utf-8", errors="replace") as f:
            for line in f:
                table.setdefault(line.rstrip("\n"), []).append(pkg)
    return table


def variants(path):
    """The names dpkg may know a file by across the merged /usr."""
    out = [path]
    for a, b in (("/usr/lib/", "/lib/"), ("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
        if path.startswith(a):
            out.append(b + path[len(a):])
        elif path.startswith(b):
            out.append(a + path[len(b):])
    return out


def owners_of(path, table):
    """The packages of the file as named (a library's development link belongs to its -dev
    package, not to the library it points to); of what it points to when no package has the
    name itself (alternatives, the merged /usr's links)."""
    for p in (path, os.path.realpath(path)):
        pkgs = sorted({o for n in variants(p) for o in table.get(n, [])})
        if pkgs:
            return pkgs
    return []


def cache_paths(build):
    found = []
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"([^#/][^:=]*):([A-Z]+)=(.*)$", line.rstrip("\n"))
            if not m or SKIP_KEYS.search(m.group(1)):
                continue
            for value in m.group(3).split(";"):
                if value.startswith("/") and os.path.exists(value):
                    found.append((value, f"{build}/CMakeCache.txt {m.group(1)}"))
    return found


def pkg_config_modules(build):
    mods = set()
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"__pkg_config_arguments_\w+:INTERNAL=(.*)$", line.rstrip("\n"))
            if m:
                mods.update(a for a in m.group(1).split(";")
                            if a and a not in ("REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL",
                                               "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH"))
    found = []
    for mod in sorted(mods):
        name = re.split(r"[<>=\s]", mod)[0]
        pc = run(["pkg-config", "--path", name]).stdout.strip()
        if pc:
            found.append((pc, f"pkg-config module {name}"))
        for flag in run(["pkg-config", "--cflags-only-I", name]).stdout.split():
            if flag.startswith("-I") and os.path.isdir(flag[2:]):
                found.append((flag[2:], f"pkg-config module {name}"))
    return found


def built_headers(build):
    if not os.path.exists(os.path.join(build, ".ninja_deps")):
        return []
    out = run(["ninja", "-C", build, "-t", "deps"]).stdout
    heads = {line.strip() for line in out.splitlines() if line.startswith("    ")}
    return [(h, f"{build}: a header the build compiled") for h in sorted(heads) if h.startswith("/")]


def is_program(path):
    if not (os.path.isfile(path) and os.access(path, os.X_OK)) or "CMakeFiles" in path:
        return False
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def loaded_libraries(build):
    progs = [p for p in glob.glob(os.path.join(build, "**", "*"), recursive=True) if is_program(p)]
    found = {}
    with ThreadPoolExecutor(max_workers=8) as pool:
        for path, out in zip(progs, pool.map(lambda p: run(["ldd", p]).stdout, progs)):
            for m in re.finditer(r"=> (/\S+)", out):
                found.setdefault(m.group(1), f"loaded by {os.path.relpath(path, REPO)}")
    return sorted(found.items())


# The service's tests start PostgreSQL's server programs, which Debian keeps off the PATH in a
# folder of its major version (15 on Debian 12, 17 on 13): the newest one there is what they take.
POSTGRES_PROGRAMS = ["initdb", "pg_ctl", "postgres"]


def postgres_bin():
    found = glob.glob("/usr/lib/postgresql/*/bin/initdb")
    if not found:
        return None
    return os.path.dirname(max(found, key=lambda p: int(p.split("/")[4]) if p.split("/")[4].isdigit() else 0))


def programs():
    found, missing = [], []
    for prog in PROGRAMS:
        path = shutil.which(prog)
        if path:
            found.append((path, f"program {prog}"))
        else:
            missing.append(prog)
    pg = postgres_bin()
    for prog in POSTGRES_PROGRAMS:
        path = pg and os.path.join(pg, prog)
        if path and os.path.exists(path):
            found.append((path, f"program {prog}"))
        else:
            missing.append(prog)
    return found, missing


def main(argv):
    named = None
    if argv[:1] == ["--packages"]:
        named, argv = argv[1].split(","), argv[2:]
    if named is None:
        out = run(["bash", os.path.join(REPO, "scripts/install-deps.sh"), "--list"], cwd=REPO)
        if out.returncode != 0:
            sys.exit(f"check-deps: scripts/install-deps.sh --list failed: {out.stderr.strip()}")
        named = out.stdout.split()
    builds = argv or [b for b in ("build/test", "build/fuzz")
                      if os.path.exists(os.path.join(REPO, b, "CMakeCache.txt"))]
    allowed = allowed_packages(named)
    table = owners()

    things = []
    for b in builds:
        b = os.path.join(REPO, b)
        things += cache_paths(b) + pkg_config_modules(b) + built_headers(b) + loaded_libraries(b)
    found, missing = programs()
    things += found

    faults, checked = {}, set()
    for path, why in things:
        if path in checked:
            continue
        checked.add(path)
        real = os.path.realpath(path)
        if real.startswith(REPO + os.sep) or path.startswith(REPO + os.sep):
            continue
        pkgs = owners_of(path, table)
        if any(p in allowed for p in pkgs):
            continue
        faults[path] = (why, pkgs)

    for path, (why, pkgs) in sorted(faults.items()):
        if pkgs:
            print(f"check-deps: {path} ({why}) belongs to {', '.join(pkgs)}, "
                  f"which scripts/install-deps.sh neither names nor pulls in")
        else:
            print(f"check-deps: {path} ({why}) belongs to no Debian package")
    for prog in missing:
        print(f"check-deps: the tests start {prog}, which is not installed: "
              f"scripts/install-deps.sh should name its package")
    if faults or missing:
        return 1
    print(f"check-deps: {len(checked)} files and programs of {' '.join(builds) or 'no build'} "
          f"all come from the {len(named)} packages of the install step or their dependencies")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
