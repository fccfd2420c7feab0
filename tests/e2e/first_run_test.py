"""End-to-end: a new user's first run on a desktop that lacks things.

Run by app_test.py. Each test starts the program under the driver through a small wrapper
that changes its environment: no program for web links, no Secret Service, the local service
on another port (found by scripts/run-app.sh), or the local service stopped. Screenshots go
to $QV_E2E_SHOTS when it names a folder.
"""

import base64
import json
import os
import re
import shlex
import signal
import socket
import stat
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

from e2e_support import Failure, Skip, wait_until
from signin_test import approve, http, opened_addresses, page_text, route

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SERVICE_JS = os.path.join(ROOT, "devservice", "dist", "src", "main.js")
IDENTIFIER = "dev.quorvanel.desktop"


# ---------------------------------------------------------------------------- helpers


def wrapper(ctx, name, env=None, unset=(), launcher=None):
    """An executable that starts the program with `env` set and `unset` removed."""
    path = os.path.join(ctx.work, f"start-{name}")
    lines = ["#!/bin/sh"]
    lines += [f"unset {v}" for v in unset]
    lines += [f"export {k}={shlex.quote(v)}" for k, v in (env or {}).items()]
    command = [launcher, ctx.binary] if launcher else [ctx.binary]
    lines.append("exec " + " ".join(shlex.quote(c) for c in command) + ' "$@"')
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o755)
    return path


def session_with(ctx, program):
    """Ends the run's usual program and starts `program` under the driver instead."""
    from app_test import Session
    if ctx.session is not None:
        ctx.session.end(ctx.work)
        ctx.session = None
    return Session(ctx.driver, program)


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class LocalService:
    """Our service on a port of its own, with its own database; stopped and started at will."""

    def __init__(self, work, name, port=None):
        if not os.path.isfile(SERVICE_JS):
            raise Failure(f"the local service is not built ({SERVICE_JS}; make devservice)")
        self.db = os.path.join(work, f"{name}.sqlite")
        self.log = os.path.join(work, f"{name}.log")
        self.port = port or free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.proc = None
        self.start()

    def start(self):
        log = open(self.log, "a")
        self.proc = subprocess.Popen(["node", SERVICE_JS, "--port", str(self.port), "--db", self.db],
                                     stdout=log, stderr=subprocess.STDOUT)
        wait_until(f"the local service on {self.url}", self.answers, timeout=30)

    def answers(self):
        status, body = http("GET", f"{self.url}/identity") if self._open() else (0, "")
        return status == 200 and '"quorvanel-devservice"' in body

    def _open(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=2).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=20)
        self.proc = None


class OtherServer:
    """Another program's web server on a port: it answers every request with its own page."""

    def __init__(self, port):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 - the library's name
                body = b"<html>someone else's server</html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = HTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def shot(s, name):
    """Saves the window's picture as $QV_E2E_SHOTS/<name>.png, in the light and the dark theme."""
    folder = os.environ.get("QV_E2E_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    was = s.execute("return document.documentElement.classList.contains('dark') ? 'dark' : 'light'")
    put = "const r = document.documentElement; r.classList.remove('light', 'dark'); r.classList.add(arguments[0]);" \
          " return true;"
    for theme in ("light", "dark"):
        s.execute(put, theme)
        # Two frames: the new colours are painted before the picture is taken.
        s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        with open(os.path.join(folder, f"{name}-{theme}.png"), "wb") as f:
            f.write(base64.b64decode(s.call("GET", "/screenshot")))
    s.execute(put, was)


def fresh_login_page(s):
    if s.invoke("clear_auth_token")["ok"] is not True:
        raise Failure("clear_auth_token failed")
    s.load()
    wait_until("the login page", lambda: route(s) == "#/login")


def shown_link(s):
    return s.execute(
        "const box = document.querySelector('[data-testid=sign-in-link] code'); return box ? box.textContent : null;")


def wait_signed_in(s):
    wait_until('the toast "Signed in successfully"', lambda: "Signed in successfully" in page_text(s), timeout=30)
    wait_until("the macros page", lambda: route(s).startswith("#/macros"))


def end_signed_out(ctx):
    """Ends a test's own session, signed out, so the next test starts from no sign-in."""
    if ctx.session is not None:
        ctx.session.invoke("clear_auth_token")
        ctx.session.end(ctx.work)
        ctx.session = None


def restarted_signed_in(s, ctx, program):
    """Ends the session and starts `program` in its place, back at the restored sign-in."""
    s.end(ctx.work)
    ctx.session = None
    s = session_with(ctx, program)
    ctx.session = s
    wait_until("the restored sign-in", lambda: route(s).startswith("#/macros"), timeout=30)
    return s


def kept_token(s):
    kept = s.invoke("get_auth_token")
    if not kept["ok"] or not isinstance(kept["value"], str) or not kept["value"]:
        raise Failure(f"the core keeps no token: {kept}")
    return kept["value"]


def token_file(config_home):
    return os.path.join(config_home, IDENTIFIER, "credentials", "Quorvanel.credential")


def tail(path, lines=20):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


# ---------------------------------------------------------------------------- tests


def test_first_run_sign_in_with_no_program_for_web_links_shows_the_link(s, ctx):
    service = LocalService(ctx.work, "no-opener-service")
    # The system's data without its desktop entries: schemas, icons and types stay.
    empty = os.path.join(ctx.work, "no-handlers")
    os.makedirs(os.path.join(empty, "applications"), exist_ok=True)
    for shared in ("glib-2.0", "icons", "mime", "themes"):
        link = os.path.join(empty, shared)
        if not os.path.lexists(link) and os.path.isdir(f"/usr/share/{shared}"):
            os.symlink(f"/usr/share/{shared}", link)
    program = wrapper(ctx, "no-opener", env={
        # No desktop entry anywhere: nothing handles web links.
        "XDG_DATA_HOME": empty, "XDG_DATA_DIRS": empty, "XDG_CONFIG_DIRS": empty,
        "QV_LOCAL_SERVICE_URL": service.url,
    })
    try:
        s = session_with(ctx, program)
        ctx.session = s
        fresh_login_page(s)
        s.click_button("Sign in with browser")
        link = wait_until("the sign-in link shown in the window", lambda: shown_link(s), timeout=30)
        if not re.fullmatch(re.escape(service.url) + r"/auth/desktop-login\?attempt_id=[0-9a-f-]{36}", link):
            raise Failure(f"the window shows {link!r}, not the approval page of {service.url}")
        if "secret" in link:
            raise Failure(f"the shown link carries the poll secret: {link}")
        if "Waiting for browser..." not in page_text(s):
            raise Failure("the attempt stopped waiting once the link was shown")
        s.click_button("Copy")
        wait_until('the button to read "Copied"', lambda: "Copied" in page_text(s))
        copied = s.execute_async(
            "const done = arguments[0]; navigator.clipboard.readText().then(done, (e) => done('refused: ' + e));")
        if copied != link and not str(copied).startswith("refused"):
            raise Failure(f"the clipboard holds {copied!r}, not the link")
        shot(s, "shown-link")
        approve(service.url, link, "no-opener@example.test")
        wait_signed_in(s)
        status, body = http("GET", f"{service.url}/me", token=kept_token(s))
        if status != 200 or json.loads(body).get("email") != "no-opener@example.test":
            raise Failure(f"the kept token is not the account's: {status} {body}")
        print(f"    (clipboard: {'the link' if copied == link else copied})")
    finally:
        if ctx.session is not None:
            ctx.session.end(ctx.work)
            ctx.session = None
        service.stop()


def test_first_run_without_a_secret_service_keeps_the_token_in_a_private_file(s, ctx):
    service = LocalService(ctx.work, "no-keyring-service")
    config = os.environ["XDG_CONFIG_HOME"]
    kept = token_file(config)
    # A bus address where nothing listens: neither a session bus nor a keyring to reach.
    no_bus = wrapper(ctx, "no-keyring", env={
        "DBUS_SESSION_BUS_ADDRESS": f"unix:path={ctx.work}/no-bus-here", "QV_LOCAL_SERVICE_URL": service.url})
    try:
        s = session_with(ctx, no_bus)
        ctx.session = s
        fresh_login_page(s)
        before = len(opened_addresses())
        s.click_button("Sign in with browser")
        link = wait_until("the program to open the approval page", lambda: opened_addresses()[before:],
                          timeout=30)[0]
        approve(service.url, link, "no-keyring@example.test")
        wait_signed_in(s)
        token = kept_token(s)
        if not os.path.isfile(kept):
            raise Failure(f"no private token file at {kept}")
        mode = stat.S_IMODE(os.stat(kept).st_mode)
        if mode != 0o600:
            raise Failure(f"the token file has mode {mode:o}, not 600")
        with open(kept, "rb") as f:
            if f.read().decode("utf-16-le") != token:
                raise Failure("the token file does not hold the kept token")
        answer = s.invoke("get_auth_token_file")
        if answer != {"ok": True, "value": kept}:
            raise Failure(f"get_auth_token_file answered {answer}")
        s.execute("location.hash = '#/settings'; return true;")
        wait_until("the settings page to say where the sign-in is",
                   lambda: "private file" in page_text(s) and kept in page_text(s))
        logs = os.path.join(os.environ["XDG_STATE_HOME"], IDENTIFIER, "logs")
        log_text = "".join(tail(os.path.join(logs, n), 400) for n in os.listdir(logs)) if os.path.isdir(logs) else ""
        if "kept in " + kept not in log_text:
            raise Failure("the log does not say where the token is kept")
        if token in log_text:
            raise Failure("the log holds the token")

        # A restart without the keyring signs in from the file.
        s = restarted_signed_in(s, ctx, no_bus)
        if kept_token(s) != token:
            raise Failure("the token read after the restart is another")

        # With the keyring back, the token moves into it and the file goes.
        if os.environ.get("QV_E2E_KEYRING"):
            with_bus = wrapper(ctx, "keyring-back", env={"QV_LOCAL_SERVICE_URL": service.url})
            s = restarted_signed_in(s, ctx, with_bus)
            if kept_token(s) != token:
                raise Failure("the token moved into the keyring is another")
            if os.path.exists(kept):
                raise Failure("the private file stays after the keyring took the token")
            print("    (the token moved into the Secret Service once it answered)")
    finally:
        end_signed_out(ctx)
        service.stop()


def test_first_run_usual_port_taken_by_another_server_signs_in_against_ours(s, ctx):
    # The usual port when this run's network leaves it free; else another, named to the
    # launcher as a user would (QV_DEVSERVICE_PORT).
    try:
        other = OtherServer(8787)
        port, env = 8787, {}
    except OSError:
        port = free_port()
        other = OtherServer(port)
        env = {"QV_DEVSERVICE_PORT": str(port)}
    # A state folder of its own: the launcher's service log, and a mark to find its service by.
    state = os.path.join(ctx.work, "launcher-state")
    env.update({"XDG_STATE_HOME": state})
    launched = wrapper(ctx, "launcher", env=env, unset=["QV_LOCAL_SERVICE_URL"],
                       launcher=os.path.join(ROOT, "scripts", "run-app.sh"))
    try:
        s = session_with(ctx, launched)
        ctx.session = s
        service_log = os.path.join(state, IDENTIFIER, "devservice.log")
        line = wait_until("the launcher's local service", lambda: re.search(
            r"listening on (http://127\.0\.0\.1:(\d+))", tail(service_log)), timeout=30)
        url, chosen = line.group(1), int(line.group(2))
        if chosen == port:
            raise Failure(f"the launcher used the taken port {port}")
        fresh_login_page(s)
        shown = s.execute("return new URLSearchParams(location.search).get('local_service')")
        if shown != url:
            raise Failure(f"the window was given {shown!r}, not {url}")
        before = len(opened_addresses())
        s.click_button("Sign in with browser")
        link = wait_until("the approval page of our service", lambda: [
            a for a in opened_addresses()[before:] if a.startswith(url)], timeout=30)[0]
        approve(url, link, "other-port@example.test")
        wait_signed_in(s)
        status, body = http("GET", f"{url}/me", token=kept_token(s))
        if status != 200:
            raise Failure(f"our service does not know the kept token: {status} {body}")
        print(f"    (port {port} held by another server; ours on {chosen})")
    finally:
        end_signed_out(ctx)
        other.close()
        stop_services_of(state)


def stop_services_of(state_home):
    """Ends the local services started by the launcher with this state folder."""
    needle = f"XDG_STATE_HOME={state_home}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if needle in env and b"main.js" in cmd:
            try:
                os.kill(int(entry), signal.SIGTERM)
            except ProcessLookupError:
                pass


def recording_browser(ctx):
    """A data folder whose browser notes each address and its own signal mask and ignores."""
    data = os.path.join(ctx.work, "recording-browser")
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    notes = os.path.join(ctx.work, "recording-browser.txt")
    script = os.path.join(ctx.work, "recording-browser.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\n{{ echo "open $1"; grep -E "^Sig(Blk|Ign):" /proc/$$/status; }} >>{shlex.quote(notes)}\n')
    os.chmod(script, 0o755)
    # The run's mimeapps.list names this entry for web links.
    with open(os.path.join(data, "applications", "e2e-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=recording browser\nExec={script} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    return data, notes


def test_first_run_stopped_local_service_is_named_and_retry_recovers(s, ctx):
    service = LocalService(ctx.work, "stopped-service")
    data, notes = recording_browser(ctx)
    program = wrapper(ctx, "stopped", env={"QV_LOCAL_SERVICE_URL": service.url, "XDG_DATA_HOME": data})
    try:
        s = session_with(ctx, program)
        ctx.session = s
        fresh_login_page(s)
        s.click_button("Sign in with browser")

        def noted():
            return open(notes).read() if os.path.exists(notes) else ""
        wait_until("the browser to note the address and its signals", lambda: "SigIgn" in noted(), timeout=30)
        link = re.search(r"^open (\S+)", noted(), re.M).group(1)
        # The program the window started has the default mask and dispositions.
        masks = dict(re.findall(r"^(SigBlk|SigIgn):\s*([0-9a-f]+)", noted(), re.M))
        if int(masks["SigBlk"], 16) != 0 or int(masks["SigIgn"], 16) & ((1 << 1) | (1 << 14)):
            raise Failure(f"the browser started with blocked or ignored signals: {masks}")
        approve(service.url, link, "stopped@example.test")
        wait_signed_in(s)

        service.stop()
        s.load()
        text = f"Cannot reach the local service at {service.url}"
        wait_until(f'"{text}" on the login page', lambda: text in page_text(s), timeout=30)
        shot(s, "unreachable-service")
        service.start()
        s.click_button("Retry")
        # The stored sign-in is restored once the service answers again.
        wait_until("the restored sign-in", lambda: route(s).startswith("#/macros"), timeout=30)
        if text in page_text(s):
            raise Failure("the unreachable notice stays after the service came back")
    finally:
        end_signed_out(ctx)
        service.stop()


TESTS = [
    test_first_run_sign_in_with_no_program_for_web_links_shows_the_link,
    test_first_run_without_a_secret_service_keeps_the_token_in_a_private_file,
    test_first_run_usual_port_taken_by_another_server_signs_in_against_ours,
    test_first_run_stopped_local_service_is_named_and_retry_recovers,
]
