#!/usr/bin/env python3
"""From the program's start to its page painted in its window, as a user waits for it.

Starts a display of its own (Xvfb) with a window manager (openbox) and a session bus, the
local service when it is built, then the program twice with the same fresh per-user folders:
the first start of a new user and a second start with nothing changed (`make run` again).
Each time it notes the moment it started the process and polls the window's pixels on the X
server until they are more than the window's plain background colour: the page's first paint.

    bench/first_paint.py <program> [runs]

Prints one line per start; with QV_BENCH_ROWS set it adds the rows of `make bench`'s table
(bench/bench_rows.h: measure, figure, goal, met).
"""
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

GOAL_FIRST_S = 8.0
GOAL_SECOND_S = 6.0
BOUND_S = 60.0

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
# A window not mapped yet (or gone) answers XGetImage with an error, which is no paint.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler(_ignore_errors)


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def colours(display, window, width, height):
    """How many distinct pixel values a sample of the window shows (0: nothing to read)."""
    image = _x11.XGetImage(display, window, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
    _x11.XSync(display, 0)
    if not image:
        return 0
    img = _Image.from_address(image)
    try:
        if img.bits_per_pixel != 32:
            return 0
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        pixels = memoryview(raw).cast("I")
        # Every 7th pixel of the whole window: text, icons and panels show many values.
        return len({p & 0xFFFFFF for p in pixels[::7]})
    finally:
        _x11.XFree(img.data)
        _x11.XFree(image)


def program_window():
    """The program's window titled "Quorvanel", once it has its size (GTK keeps a small leader
    window of that name too)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    best, area = None, 0
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "Quorvanel":.*?\s(\d+)x(\d+)[+-]', line)
        if m and int(m.group(2)) >= 400 and int(m.group(3)) >= 300 and int(m.group(2)) * int(m.group(3)) > area:
            best, area = (int(m.group(1), 16), int(m.group(2)), int(m.group(3))), int(m.group(2)) * int(m.group(3))
    return best


def wait_for(what, predicate, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        got = predicate()
        if got:
            return got
        time.sleep(0.01)
    raise RuntimeError(f"no {what} within {bound:.0f} s")


def start_display(children):
    read, write = os.pipe()
    children.append(subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL))
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                raise RuntimeError("Xvfb did not start")
            number += c
    return ":" + number.decode().strip()


def one_start(program, env, display_conn):
    """Seconds from the process's start to the first paint of its page, and to its window."""
    began = time.monotonic()
    err = open(os.path.join(env["HOME"], "..", f"program-{began:.0f}.log"), "w") \
        if os.environ.get("QV_FIRST_PAINT_KEEP") else subprocess.DEVNULL
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=err,
                            start_new_session=True)
    try:
        window = wait_for("window", program_window, BOUND_S)
        mapped = time.monotonic() - began
        xid, width, height = window
        # The plain window is one colour; the page painted shows its text and panels.
        wait_for("page painted", lambda: colours(display_conn, xid, width, height) >= 8, BOUND_S)
        return time.monotonic() - began, mapped
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def append_row(measure, figure, goal, met):
    path = os.environ.get("QV_BENCH_ROWS")
    if path:
        with open(path, "a") as f:
            f.write(f"{measure}\t{figure}\t{goal}\t{met}\n")


def main():
    program = os.path.realpath(sys.argv[1]) if len(sys.argv) > 1 else ""
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    first_measure = "start to first paint, first start of a new user (Xvfb, openbox)"
    second_measure = "start to first paint, a start with nothing changed (median)"
    missing = [t for t in ("Xvfb", "openbox", "xwininfo", "dbus-daemon") if not shutil.which(t)]
    if not os.access(program, os.X_OK):
        missing.append(f"the program {program or '(none given)'}")
    if missing:
        for measure, goal in ((first_measure, GOAL_FIRST_S), (second_measure, GOAL_SECOND_S)):
            append_row(measure, "not measured: missing " + ", ".join(missing), f"< {goal:.1f} s", "not measured")
        print("first paint: missing " + ", ".join(missing), file=sys.stderr)
        return 1

    children = []
    work = tempfile.mkdtemp(prefix="quorvanel-first-paint-")
    try:
        env = dict(os.environ)
        for k in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QV_LOCAL_SERVICE_URL"):
            env.pop(k, None)
        for d in ("config", "data", "state", "cache", "runtime", "home"):
            os.makedirs(os.path.join(work, d), mode=0o700)
        env.update(HOME=f"{work}/home", XDG_CONFIG_HOME=f"{work}/config", XDG_DATA_HOME=f"{work}/data",
                   XDG_STATE_HOME=f"{work}/state", XDG_CACHE_HOME=f"{work}/cache", XDG_RUNTIME_DIR=f"{work}/runtime",
                   NO_AT_BRIDGE="1")
        env["DISPLAY"] = start_display(children)
        children.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        wait_for("window manager", lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout, 60)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={work}/runtime/bus",
                                "--print-address=1"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        children.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        os.environ["DISPLAY"] = env["DISPLAY"]  # for xwininfo
        # The local service `make run` starts beside the program, when it is built.
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        service = os.path.join(root, "devservice", "dist", "src", "main.js")
        # The Node the install step put beside the build when the machine's is not on our line.
        node = os.path.join(root, "build", "node", "bin", "node")
        node = node if os.access(node, os.X_OK) else shutil.which("node")
        if node and os.path.exists(service):
            log = open(os.path.join(work, "devservice.log"), "w+")
            children.append(subprocess.Popen([node, service, "--port", "0", "--db", f"{work}/devservice.sqlite"],
                                             env=env, stdout=log, stderr=subprocess.STDOUT))

            def listening():
                log.seek(0)
                m = re.search(r"listening on (http://\S+)", log.read())
                return m and m.group(1)
            env["QV_LOCAL_SERVICE_URL"] = wait_for("local service", listening, 30)
        conn = _x11.XOpenDisplay(env["DISPLAY"].encode())
        if not conn:
            raise RuntimeError(f"cannot open {env['DISPLAY']}")
        times = []
        for i in range(runs):
            painted, mapped = one_start(program, env, conn)
            times.append(painted)
            print(f"start {i + 1}: window after {mapped:.2f} s, page painted after {painted:.2f} s", flush=True)
        _x11.XCloseDisplay(conn)
        load = os.getloadavg()[0]
        first = times[0]
        later = sorted(times[1:])[len(times[1:]) // 2] if len(times) > 1 else first
        append_row(first_measure + f", load {load:.1f}", f"{first:.2f} s", f"< {GOAL_FIRST_S:.1f} s",
                   "yes" if first < GOAL_FIRST_S else "NO")
        append_row(second_measure + f", {len(times) - 1} starts", f"{later:.2f} s", f"< {GOAL_SECOND_S:.1f} s",
                   "yes" if later < GOAL_SECOND_S else "NO")
        return 0 if first < GOAL_FIRST_S and later < GOAL_SECOND_S else 1
    finally:
        for child in reversed(children):
            child.terminate()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
        if os.environ.get("QV_FIRST_PAINT_KEEP"):
            print(f"first paint: kept {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
