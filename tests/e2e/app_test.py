#!/usr/bin/env python3
"""End-to-end tests of the running program, driven through WebKitWebDriver.

Started by tests/e2e/run.sh, which provides the display, the session bus with its keyring,
the driver and private XDG folders. Plain HTTP and JSON to the driver (standard library
only). Every wait polls a condition with a deadline; nothing sleeps a fixed time to "let
it happen".
"""

import argparse
import fcntl
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

import assistant_test
import first_run_test
import marketplace_test
import shell_window_test
import palette_test
import product_test
import scripts_test
import settings_test
import signin_test
import x11_desktop_test
from e2e_support import Failure, Skip, need_keyring, skips_allowed, wait_until

IDENTIFIER = "dev.quorvanel.desktop"


# ---------------------------------------------------------------------------- helpers


def marked_processes(marker):
    """Program instances of this run (the driver starts them with our environment)."""
    found = []
    needle = f"QV_E2E_MARKER={marker}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if needle in env and os.path.basename(exe) == "quorvanel":
            found.append(int(entry))
    return found


def dump_stacks(marker):
    """Writes every thread's stack of the program and its web processes to the run's folder."""
    if not marker:
        return
    pids = marked_processes(marker)
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if ppid in pids:
            pids.append(int(entry))
    out = os.path.join(marker, f"stacks-{int(time.time())}.log")
    with open(out, "w") as f:
        for pid in pids:
            f.write(f"=== {pid}\n")
            f.flush()
            try:
                subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                               stdout=f, stderr=subprocess.DEVNULL, timeout=60, check=False)
            except (OSError, subprocess.TimeoutExpired) as e:
                f.write(f"(no stacks: {e})\n")


def kill_marked(marker, timeout=10.0):
    pids = marked_processes(marker)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and marked_processes(marker):
        time.sleep(0.05)
    for pid in marked_processes(marker):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def single_instance_free():
    """True when no instance holds the single-instance lock."""
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], IDENTIFIER + ".lock")
    if not os.path.exists(path):
        return True
    with open(path, "a") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
        return True


# ---------------------------------------------------------------------------- driver


class Driver:
    def __init__(self, url):
        self.url = url.rstrip("/")

    # The timeout only bounds a failure: a screenshot or a script on a machine with every
    # core busy can take more than a minute.
    def request(self, method, path, body=None, timeout=180):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            return json.loads(e.read() or b"{}")

    def ready(self):
        try:
            return self.request("GET", "/status", timeout=2).get("value", {}).get("ready")
        except (urllib.error.URLError, ConnectionError, OSError):
            return False


class Session:
    """One run of the program under the driver."""

    def __init__(self, driver, binary):
        self.driver = driver
        self.id = self._start(binary)
        self.call("POST", "/timeouts", {"script": 20000})
        self.wait_for_page()

    def _start(self, binary, tries=2):
        """The new session's id; a start that never connects is ended and made once more.

        The driver picks a free port for the program's inspector and lets it go before the
        program binds it: another free-port choice of the run in between (the launcher's local
        service, a test's own service) takes it, and the driver waits for the program in vain.
        """
        marker = os.environ.get("QV_E2E_MARKER", "")
        for attempt in range(1, tries + 1):
            wait_until("the free single-instance slot", single_instance_free, timeout=20)
            try:
                reply = self.driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}},
                    timeout=120)
                value = reply.get("value", {})
                problem = None if "sessionId" in value else f"the driver could not start the program: {value}"
            except OSError as e:
                problem = f"the driver did not start a session: {e}"
            if problem is None:
                return value["sessionId"]
            # The started program would hold the single-instance slot for every later test.
            if marker:
                kill_marked(marker)
            if attempt == tries:
                raise Failure(problem)
            print(f"    ({problem}; starting it again)")

    def load(self, url=None):
        """Opens `url` (the same page again without one) and waits for the new document.

        The driver may answer before a page of our scheme has replaced the old one, so a mark
        left in the old document tells them apart.
        """
        self.execute("window.__e2eOldDocument = true; return true;")
        if url is None:
            self.call("POST", "/refresh", {})
        else:
            self.call("POST", "/url", {"url": url})
        wait_until(f"the new document of {url or 'the reload'}", lambda: self.execute(
            "return window.__e2eOldDocument === undefined && document.readyState === 'complete'"
            " && typeof window.quorvanel === 'object'"))

    def wait_for_page(self):
        wait_until("the page and its bridge", lambda: self.execute(
            "return document.readyState === 'complete' && typeof window.quorvanel === 'object'"))

    def call(self, method, path, body=None, timeout=180):
        reply = self.driver.request(method, f"/session/{self.id}{path}", body, timeout)
        value = reply.get("value")
        if isinstance(value, dict) and "error" in value:
            what = ""
            if isinstance(body, dict) and "script" in body:
                # Which script: the invoke helper names its command in the arguments.
                what = " (" + " ".join(str(body["script"]).split())[:80] + f"; args {body.get('args')!r:.80})"
            if value["error"] == "script timeout":
                dump_stacks(os.environ.get("QV_E2E_MARKER", ""))
            raise Failure(f"{method} {path}{what}: {value['error']}: {value.get('message', '')}")
        return value

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """The command's answer as {"ok": bool, "value": ...}, from the page's own bridge."""
        return self.execute_async(
            "const [name, args, done] = arguments;"
            "window.quorvanel.invoke(name, args === null ? undefined : args).then("
            "  (value) => done({ok: true, value}), (value) => done({ok: false, value}));",
            command, args)

    def element(self, xpath, what=None, timeout=60.0):
        """The id of the first element `xpath` finds, once there is one."""
        return wait_until(what or f"the element {xpath}", lambda: self.driver.request(
            "POST", f"/session/{self.id}/element", {"using": "xpath", "value": xpath}).get("value", {}).get(
            "element-6066-11e4-a52e-4f735466cecf"), timeout=timeout)

    def click(self, xpath, what=None, timeout=60.0):
        """Clicks the element as the pointer would.

        A list that filters as the user types may draw the row again between finding and
        clicking it; the row on screen is then the one to click, so it is found again.
        """
        def clicked():
            try:
                self.call("POST", f"/element/{self.element(xpath, what, timeout)}/click", {})
                return True
            except Failure as e:
                if "stale element reference" not in str(e):
                    raise
                return False
        wait_until(f"a click on {what or xpath}", clicked, timeout=timeout)

    def click_button(self, text, timeout=60.0):
        """Clicks the enabled button whose text is `text`."""
        self.click(f"//button[normalize-space()='{text}' and not(@disabled)]", f"the button {text!r}", timeout)

    def type_into(self, xpath, text, what=None):
        self.call("POST", f"/element/{self.element(xpath, what)}/value", {"text": text})

    def url(self):
        return self.call("GET", "/url")

    def end(self, marker):
        try:
            self.driver.request("DELETE", f"/session/{self.id}", timeout=30)
        finally:
            # The driver ends the program with the session; make sure, then wait for the slot.
            try:
                wait_until("the program to end", lambda: not marked_processes(marker), timeout=60)
            except Failure:
                kill_marked(marker)
            wait_until("the free single-instance slot", single_instance_free, timeout=20)


def need_built(answer, command):
    if not answer["ok"] and isinstance(answer["value"], str) and answer["value"].endswith("is not built yet"):
        raise Failure(f"the core has no body for {command} ({answer['value']})")


# ---------------------------------------------------------------------------- tests


def test_bridge_answers_a_command(s, ctx):
    answer = s.invoke("get_close_to_tray")
    need_built(answer, "get_close_to_tray")
    if answer != {"ok": True, "value": True}:
        raise Failure(f"get_close_to_tray on a fresh profile answered {answer}")


def test_unknown_command_is_refused_by_name(s, ctx):
    answer = s.invoke("no_such_command", {"a": 1})
    if answer != {"ok": False, "value": "Command no_such_command not found"}:
        raise Failure(f"an unknown command answered {answer}")


def test_emitted_event_reaches_the_page(s, ctx):
    # stop_all_scripts runs on the runtime's workers and emits from there.
    got = s.execute_async("""
        const done = arguments[0];
        const stop = window.quorvanel.listen('running-scripts-changed', (e) => { stop(); done(e); });
        window.quorvanel.invoke('stop_all_scripts').catch((e) => done({error: e}));
    """)
    if got != {"event": "running-scripts-changed", "payload": []}:
        raise Failure(f"the page received {got}")


def test_calls_made_while_another_is_handed_over_all_answer(s, ctx):
    # A promise callback queued before a call runs while the call is still being handed to
    # the bridge (the engine drains its microtasks between the two halves of a call), and
    # makes calls of its own there: every call must still be answered, each with its own reply.
    got = s.execute_async("""
        const done = arguments[0];
        const calls = [];
        const call = (name) => calls.push(window.quorvanel.invoke(name).then(
            (v) => name + ' answered', (e) => name + ' refused: ' + e));
        for (let i = 0; i < 5; i++) {
          Promise.resolve().then(() => call('get_close_to_tray'));
          call('no_such_command');
        }
        const late = setTimeout(() => done({late: true}), 10000);
        Promise.all(calls).then((answers) => { clearTimeout(late); done(answers); });
    """)
    if not isinstance(got, list):
        raise Failure(f"not every call was answered within 10 s: {got}")
    wanted = {"get_close_to_tray answered", "no_such_command refused: Command no_such_command not found"}
    if len(got) != 10 or set(got) != wanted:
        raise Failure(f"the calls were answered {got}")


def test_another_origin_cannot_call_the_bridge(s, ctx):
    got = s.execute_async(r"""
        const done = arguments[0];
        let events = 0;
        window.quorvanel.listen('running-scripts-changed', () => { events += 1; });
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';  // an opaque origin: not ours
        frame.srcdoc = `<script>
          const out = { origin: String(window.origin), api: typeof window.quorvanel };
          try { out.parent = typeof parent.quorvanel.invoke; } catch (e) { out.parent = e.name; }
          const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvanel;
          out.handler = !!h;
          const report = () => parent.postMessage(JSON.stringify(out), '*');
          if (!h) report();
          else h.postMessage(JSON.stringify({ key: '0'.repeat(32), cmd: 'stop_all_scripts', args: {} }))
            .then((v) => { out.forged = 'answered ' + v; report(); },
                  (e) => { out.forged = 'refused: ' + ((e && e.message) || e); report(); });
        <\/script>`;
        // Under the page's policy the frame's inline script may not run at all.
        const blocked = setTimeout(() => done({blocked: true, api: 'undefined', events}), 5000);
        window.addEventListener('message', (ev) => {
          if (ev.source !== frame.contentWindow) return;
          clearTimeout(blocked);
          const out = JSON.parse(ev.data);
          // A round trip of our own after the forgery: had it run, its event came first.
          window.quorvanel.invoke('no_such_command').catch(() => { out.events = events; done(out); });
        });
        document.body.appendChild(frame);
    """)
    print(f"    ({got})")
    if got.get("api") != "undefined":
        raise Failure(f"the bridge API exists in a frame of another origin: {got}")
    if got.get("parent") == "function":
        raise Failure(f"a frame of another origin reached the page's bridge: {got}")
    if got.get("handler") and not str(got.get("forged", "")).startswith("refused"):
        raise Failure(f"a forged message from another origin was not refused: {got}")
    if got.get("events") != 0:
        raise Failure(f"the forged command ran: {got}")


def test_navigation_away_is_refused(s, ctx):
    s.execute("location.href = 'https://example.invalid/'; return true;")
    s.invoke("no_such_command")  # the navigation's decision comes before this round trip
    url = s.url()
    if not url.startswith("quorvanel://app/"):
        raise Failure(f"the view left the application's origin: {url}")
    if s.execute("return typeof window.quorvanel") != "object":
        raise Failure("the page lost its bridge")


def test_second_start_brings_the_window_forward(s, ctx):
    # Out of sight (minimised: with no tray host on this desktop a close would quit).
    s.invoke("main_window_minimize")
    wait_until("the window to hide", lambda: s.execute("return document.visibilityState") == "hidden")
    start = time.monotonic()
    second = subprocess.run([ctx.binary], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if second.returncode != 0:
        raise Failure(f"the second start exited with {second.returncode}: {second.stdout} {second.stderr}")
    took = time.monotonic() - start
    wait_until("the window to come back", lambda: s.execute("return document.visibilityState") == "visible")
    wait_until("the window to have the focus", lambda: s.execute("return document.hasFocus()"))
    print(f"    (the second start handed over and ended in {took:.1f}s)")


def test_windowless_second_starts_hand_over(s, ctx):
    # Without a window (--headless, or no display to open one on) a start is still no
    # second instance: it hands over to the window that runs and ends.
    no_display = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    for name, args, env in (("--headless", ["--headless"], os.environ), ("no display", [], no_display)):
        second = subprocess.run([ctx.binary, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60, env=env)
        if second.returncode != 0 or "it took this start over" not in second.stdout:
            raise Failure(f"the {name} start did not hand over ({second.returncode}): {second.stdout} {second.stderr}")
    if s.execute("return typeof window.quorvanel") != "object":
        raise Failure("the window lost its bridge")


def test_settings_survive_a_restart(s, ctx):
    answer = s.invoke("set_close_to_tray", {"enabled": False})
    need_built(answer, "set_close_to_tray")
    if answer != {"ok": True, "value": None}:
        raise Failure(f"set_close_to_tray answered {answer}")
    if s.invoke("get_close_to_tray") != {"ok": True, "value": False}:
        raise Failure("get_close_to_tray does not follow the write")
    s = ctx.restart(s)
    if s.invoke("get_close_to_tray") != {"ok": True, "value": False}:
        raise Failure("close-to-tray was not kept across a restart")
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], IDENTIFIER, "settings.json")
    with open(path) as f:
        keys = json.load(f)["keys"]
    if keys.get("SOFTWARE\\Quorvanel", {}).get("CloseToTray") != {"dword": 0}:
        raise Failure(f"the settings file holds {keys}")
    if s.invoke("set_close_to_tray", {"enabled": True}) != {"ok": True, "value": None}:
        raise Failure("close-to-tray could not be set back")


def test_token_lives_in_the_secret_service(s, ctx):
    need_keyring()
    token = "e2e-token-\U0001F511-" + os.path.basename(ctx.work)
    answer = s.invoke("save_auth_token", {"token": token})
    need_built(answer, "save_auth_token")
    if answer != {"ok": True, "value": None}:
        raise Failure(f"save_auth_token answered {answer}")
    if s.invoke("get_auth_token") != {"ok": True, "value": token}:
        raise Failure("get_auth_token does not give the token back")
    s = ctx.restart(s)
    if s.invoke("get_auth_token") != {"ok": True, "value": token}:
        raise Failure("the token was not kept across a restart")
    forms = [token.encode("utf-8"), token.encode("utf-16-le")]
    for root, _, files in os.walk(ctx.work):
        for name in files:
            try:
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if any(form in data for form in forms):
                raise Failure(f"the token is in a plain file: {os.path.join(root, name)}")
    if s.invoke("clear_auth_token") != {"ok": True, "value": None}:
        raise Failure("clear_auth_token failed")
    if s.invoke("get_auth_token") != {"ok": True, "value": None}:
        raise Failure("the token survived clear_auth_token")


def answers_quickly(s, what, limit=5.0):
    start = time.monotonic()
    answer = s.invoke("get_close_to_tray")
    took = time.monotonic() - start
    if not answer.get("ok") or took > limit:
        raise Failure(f"{what}: the window answered {answer} after {took:.1f}s")
    return took


def test_deep_nesting_message_is_refused_and_the_window_answers(s, ctx):
    # The page's own invoke carries it (only the bridge holds the key): as deep as the
    # page's JSON.stringify can write, far past what the core accepts.
    got = s.execute_async("""
        const done = arguments[0];
        for (const depth of [100000, 20000, 5000]) {
          let args = {};
          for (let i = 0; i < depth; i++) args = {a: args};
          try { JSON.stringify(args); } catch (e) { continue; }
          window.quorvanel.invoke('update_macros', {macros: args}).then(
            (v) => done({depth, answered: v}), (e) => done({depth, refused: String((e && e.message) || e)}));
          return;
        }
        done({error: 'the page cannot write a deep message'});
    """)
    print(f"    ({got})")
    if "refused" not in got or "refused" not in got["refused"]:
        raise Failure(f"a deep message was not refused by the core: {got}")
    answers_quickly(s, "after the deep message")
    if s.execute("return typeof window.quorvanel") != "object":
        raise Failure("the page lost its bridge")


def test_a_huge_argument_is_refused_within_100_ms_of_its_call(s, ctx):
    # Timed in the page, from the call (its header goes first) to the refusal: the text is
    # made before the clock starts, as the page's own JSON would be. The best of three
    # tries: a busy machine only adds to a try (a collection, another process's turn).
    got = s.execute_async("""
        const done = arguments[0];
        const big = '"' + 'a'.repeat(100 * 1024 * 1024) + '"';
        big.indexOf('b');
        (async () => {
          const tries = [];
          for (let i = 0; i < 3; ++i) {
            const started = performance.now();
            tries.push(await window.quorvanel.invokeJson('get_key_name', big).then(
              () => ({answered: true}),
              (e) => ({refused: String((e && e.message) || e), ms: performance.now() - started})));
          }
          done(tries);
        })();
    """)
    print(f"    ({got})")
    if any(t.get("refused") != "refused" for t in got) or min(t["ms"] for t in got) > 100:
        raise Failure(f"a 100 MiB argument was not refused within 100 ms of its call: {got}")
    answers_quickly(s, "after the huge argument")


def test_token_call_with_a_locked_keyring_leaves_the_window_responsive(s, ctx):
    # Last of the keyring tests: the keyring stays locked (its unlock prompt unanswered).
    need_keyring()
    locked = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
         "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"],
        capture_output=True, text=True, timeout=20)
    if locked.returncode != 0:
        raise Failure(f"the keyring could not be locked: {locked.stderr.strip()}")
    s.execute("""
        window.__tokenCall = 'pending';
        window.quorvanel.invoke('get_auth_token').then(
          (v) => { window.__tokenCall = 'answered'; }, (e) => { window.__tokenCall = 'refused: ' + e; });
        return true;
    """)
    for _ in range(3):
        took = answers_quickly(s, "while the token call waits for the keyring")
    print(f"    (the window answered in {took:.2f}s; the token call: {s.execute('return window.__tokenCall')})")


# Two halves of about the same length, each with every test it needs before it: `make e2e`
# runs them side by side, each in a run of its own (display, bus, keyring, service).
HALVES = (
    [
        test_bridge_answers_a_command,
        test_unknown_command_is_refused_by_name,
        test_emitted_event_reaches_the_page,
        test_calls_made_while_another_is_handed_over_all_answer,
        test_another_origin_cannot_call_the_bridge,
        test_navigation_away_is_refused,
        test_second_start_brings_the_window_forward,
        test_windowless_second_starts_hand_over,
        test_settings_survive_a_restart,
        test_token_lives_in_the_secret_service,
        test_deep_nesting_message_is_refused_and_the_window_answers,
        test_a_huge_argument_is_refused_within_100_ms_of_its_call,
        *shell_window_test.TESTS,
        *signin_test.TESTS,
        *settings_test.TESTS,
        *product_test.TESTS,
        *palette_test.TESTS,
        *marketplace_test.TESTS,
        *assistant_test.TESTS,
    ],
    [
        *scripts_test.TESTS,
        *first_run_test.TESTS,
        *x11_desktop_test.TESTS,
    ],
)
# Leaves the keyring locked: last, after every other keyring test of its run.
LAST = test_token_call_with_a_locked_keyring_leaves_the_window_responsive
TESTS = [*HALVES[0], *HALVES[1], LAST]


def tests_to_run():
    """Every test, or with QV_E2E_HALF=1 or 2 that half of them (the keyring's last test in each)."""
    half = os.environ.get("QV_E2E_HALF", "")
    if not half:
        return TESTS
    if half not in ("1", "2"):
        raise SystemExit(f"e2e: QV_E2E_HALF={half!r}: give 1 or 2")
    return [*HALVES[int(half) - 1], LAST]


class Context:
    def __init__(self, driver, binary, work):
        self.driver, self.binary, self.work = driver, binary, work
        self.session = None

    def restart(self, s, between=None):
        """Ends the program and starts it again; `between` runs while no program runs."""
        s.end(self.work)
        self.session = None
        if between is not None:
            between()
        self.session = Session(self.driver, self.binary)
        return self.session


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver")
    parser.add_argument("--binary")
    parser.add_argument("--work")
    parser.add_argument("--kill-marked")
    opts = parser.parse_args()
    if opts.kill_marked:
        kill_marked(opts.kill_marked)
        return 0

    driver = Driver(opts.driver)
    wait_until("WebKitWebDriver", driver.ready, timeout=20)
    ctx = Context(driver, opts.binary, opts.work)
    failed, skipped, ran = [], [], 0
    # One name part, or several separated by "|".
    only = os.environ.get("QV_E2E_ONLY", "").split("|")
    for test in tests_to_run():
        if not any(part in test.__name__ for part in only):
            continue
        ran += 1
        name = test.__name__[len("test_"):].replace("_", " ")
        began = time.monotonic()
        try:
            if ctx.session is None:
                ctx.session = Session(driver, opts.binary)
            test(ctx.session, ctx)
            print(f"PASS {name} ({time.monotonic() - began:.0f} s)")
        except Skip as why:
            skipped.append(f"{name}: {why}")
            print(f"SKIP {name}: {why}")
        except Exception as e:  # noqa: BLE001 - report and go on with a fresh program
            failed.append(f"{name}: {e}")
            print(f"FAIL {name}: {e}")
            print_program_problems(opts.work)
            if ctx.session is not None:
                try:
                    ctx.session.end(opts.work)
                except Exception:  # noqa: BLE001
                    kill_marked(opts.work)
                ctx.session = None
        sys.stdout.flush()
    if ctx.session is not None:
        ctx.session.end(opts.work)
    return summary(ran, failed, skipped, only)


PROBLEM_LINE = re.compile(r"\]\[(WARN|WARNING|ERROR|CRITICAL)\]|crashed|Sanitizer", re.IGNORECASE)


def print_program_problems(work, keep=30):
    """The warnings and errors the program logged (through the driver) up to a failure: a page
    that crashed and reloaded, a refused call. The run's logs are printed whole only at its end."""
    try:
        with open(os.path.join(work, "driver.log"), errors="replace") as f:
            lines = [line.rstrip() for line in f if PROBLEM_LINE.search(line)]
    except OSError:
        return
    for line in lines[-keep:]:
        print(f"    | {line}")


def summary(ran, failed, skipped, only=""):
    """Prints the counts and the tests that did not pass; the run's exit code."""
    passed = ran - len(failed) - len(skipped)
    print(f"e2e: {passed} passed, {len(failed)} failed, {len(skipped)} skipped (of {ran})")
    for line in failed:
        print(f"  FAILED {line}")
    for line in skipped:
        print(f"  SKIPPED {line}")
    if ran == 0:
        print(f"e2e: no test ran (QV_E2E_ONLY={only!r} matches none)")
        return 1
    if skipped and not skips_allowed():
        print("e2e: a skipped test fails the run"
              + (" (CI=true)" if os.environ.get("CI") == "true" else "; to skip on purpose, set QV_ALLOW_SKIP=1"))
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
