"""What every end-to-end test module shares: how a test fails or skips, and how it waits.

A test that cannot find what it needs (a window manager, the service, a keyring) fails,
saying what is missing. `Skip` is counted and, unless the developer allows skips with
QV_ALLOW_SKIP=1 (never under CI=true), fails the run as well."""

import os
import time


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def need_keyring():
    if not os.environ.get("QV_E2E_KEYRING"):
        raise Failure("no session bus with a keyring daemon in this run: "
                      + (os.environ.get("QV_E2E_NO_KEYRING") or "run.sh did not start one"))


def skips_allowed():
    return os.environ.get("QV_ALLOW_SKIP") == "1" and os.environ.get("CI") != "true"


def wait_until(what, predicate, timeout=60.0, interval=0.05):
    """The first true value of `predicate`, polled until the deadline. The deadline only bounds
    a failure: a page load on a machine with every core busy can take many seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise Failure(f"timed out after {timeout:.0f}s waiting for {what} (last: {last!r})")


class TestWindow:
    """A window of another program that prints what it receives ("press F8", ...), a line each."""

    def __init__(self, title, extra=()):
        import os
        import subprocess
        import threading
        program = os.environ.get("QV_E2E_TEST_WINDOW", "")
        if not os.environ.get("QV_E2E_WM"):
            raise Failure("no window manager in this run: nothing names the window in front "
                          f"({os.environ.get('QV_E2E_NO_WM') or 'openbox did not start'})")
        if not os.access(program, os.X_OK):
            raise Failure(f"the test window program is not built ({program}; it comes with the unit tests)")
        self.lines = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen([program, title, *extra], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        ready = wait_until(f"the window {title!r}", lambda: [l for l in self.seen() if l.startswith("ready ")])
        self.id = ready[0].split()[1]

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.lines.append(line.strip())

    def seen(self):
        with self._lock:
            return list(self.lines)

    def activate(self, s=None):
        """Brings it in front through the window manager, and waits for the focus. With the page
        `s` (and another window in front before), also for the core to have taken the change: a
        macro started before the core hears of it would be stopped by it (stop on focus change)."""
        import os
        from x_user import User
        if s is not None:
            s.execute("window.__qvFocus = [];"
                      " if (!window.__qvFocusHeard) { window.__qvFocusHeard = true;"
                      " window.quorvanel.listen('focus-changed', (e) => window.__qvFocus.push(e.payload)); }"
                      " return true;")
        window = int(self.id, 16)
        with User() as user:
            user.activate(window)
            wait_until("the test window in front with the focus",
                       lambda: user.active_window() == window and "focus" in self.seen())
        if s is not None:
            name = os.path.basename(os.environ.get("QV_E2E_TEST_WINDOW", ""))
            wait_until("the core to take the test window in front", lambda: [
                p for p in (s.execute("return window.__qvFocus") or []) if str(p).endswith(name)])

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except Exception:  # noqa: BLE001
            self.proc.kill()
            self.proc.wait()
