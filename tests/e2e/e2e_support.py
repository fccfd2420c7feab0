"""What every end-to-end test module shares: how a test fails or skips, and how it waits."""

import time


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def wait_until(what, predicate, timeout=15.0, interval=0.05):
    """The first true value of `predicate`, polled until the deadline."""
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

    def __init__(self, title):
        import os
        import subprocess
        import threading
        program = os.environ.get("QV_E2E_TEST_WINDOW", "")
        if not os.environ.get("QV_E2E_WM"):
            raise Skip("no window manager in this run: nothing names the window in front")
        if not os.access(program, os.X_OK):
            raise Skip(f"the test window program is not built ({program}; it comes with the unit tests)")
        self.lines = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen([program, title], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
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

    def activate(self):
        """Brings it in front through the window manager, and waits for the focus."""
        import subprocess
        subprocess.run(["xdotool", "windowactivate", "--sync", self.id], check=True, timeout=15,
                       capture_output=True)

        def in_front():
            active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, timeout=10)
            return active.stdout.strip() == str(int(self.id, 16)) and "focus" in self.seen()
        wait_until("the test window in front with the focus", in_front)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except Exception:  # noqa: BLE001
            self.proc.kill()
            self.proc.wait()
