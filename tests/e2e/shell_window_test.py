"""End-to-end tests of the desktop shell's window and the interface it serves.

Run by app_test.py with its session `s` (the program under WebKitWebDriver). A test fails by
raising; every wait polls a condition with a deadline.
"""

import os
import re
import struct
import subprocess
import time
import zlib

from x_user import User


def wait_until(what, predicate, timeout=60.0, interval=0.05):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout:.0f}s waiting for {what} (last: {last!r})")


def our_window():
    """The X window id of the program's window titled "Quorvanel"."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    best, area = None, 0
    # GTK keeps a small hidden leader window of the same name: take the largest.
    for line in tree.splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "Quorvanel":.*?\s(\d+)x(\d+)[+-]', line)
        if m and int(m.group(2)) * int(m.group(3)) > area:
            best, area = m.group(1), int(m.group(2)) * int(m.group(3))
    return best


def geometry(window):
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, timeout=10).stdout
    value = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def png_pixel(png, x, y):
    """The RGB(A) of one pixel of an 8-bit RGB or RGBA PNG (the driver's screenshots)."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", data[:10])
        elif kind == b"IDAT":
            idat += data
        pos += 12 + length
    assert depth == 8 and colour in (2, 6), (depth, colour)
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    prev = bytearray(stride)
    for row in range(y + 1):
        f = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
    return tuple(prev[x * bpp:x * bpp + 3])


# ---------------------------------------------------------------------------- tests


def test_window_opens_at_its_configured_size_title_and_background(s, ctx):
    window = wait_until("the window titled Quorvanel", our_window)
    _, _, width, height = geometry(window)
    if (width, height) != (1100, 700):
        raise AssertionError(f"the window is {width}x{height}, not 1100x700")
    # No native frame: the page fills the whole window.
    inner = s.execute("return [window.innerWidth, window.innerHeight]")
    if inner != [1100, 700]:
        raise AssertionError(f"the page is {inner}, not the whole 1100x700 window")
    # With the page's own background out of the way, the view's configured colour shows.
    s.execute("for (const e of [document.documentElement, document.body]) e.style.setProperty("
              "'background', 'transparent', 'important'); document.body.style.visibility = 'hidden';"
              "return true;")
    import base64
    # The change shows from the next frame painted on.
    colours = []

    def background():
        colours.append(png_pixel(base64.b64decode(s.call("GET", "/screenshot")), 5, 5))
        return colours[-1] == (249, 250, 252)
    try:
        wait_until("the configured background", background, timeout=60)
    except AssertionError:
        raise AssertionError(f"the window's background is {colours[-1]}, not (249, 250, 252)") from None


def test_page_is_served_with_its_policy_header(s, ctx):
    got = s.execute_async("""
        const done = arguments[0];
        fetch('/index.html').then(async (r) => done({
          status: r.status, type: r.headers.get('Content-Type'),
          policy: r.headers.get('Content-Security-Policy'),
          nosniff: r.headers.get('X-Content-Type-Options'),
          inline: [...document.scripts].filter((e) => !e.src && e.text.trim()).length,
        }), (e) => done({error: String(e)}));
    """)
    policy = got.get("policy") or ""
    directives = {d.split(" ")[0]: d.split(" ")[1:] for d in policy.split("; ") if d}
    if got.get("status") != 200 or not str(got.get("type", "")).startswith("text/html"):
        raise AssertionError(f"the page was answered {got}")
    if got.get("nosniff") != "nosniff":
        raise AssertionError(f"the page came without X-Content-Type-Options: {got}")
    script = directives.get("script-src", [])
    hashes = [h for h in script if h.startswith("'sha256-")]
    if "'self'" not in script or not hashes or any(len(h) != 53 for h in hashes):
        raise AssertionError(f"script-src does not carry the page's hash sources: {policy}")
    if got.get("inline") and len(hashes) < got["inline"]:
        raise AssertionError(f"fewer hash sources than inline scripts: {got}")
    style = directives.get("style-src", [])
    if "'unsafe-inline'" not in style or any(h.startswith("'sha256-") for h in style):
        raise AssertionError(f"style-src was changed: {policy}")
    for cdn in ("jsdelivr", "unpkg", "esm.sh", "cdnjs", "googleapis"):
        if cdn in policy:
            raise AssertionError(f"the policy admits a public CDN ({cdn}): {policy}")
    print(f"    ({len(hashes)} hash sources)")


def test_inline_script_changed_after_the_build_is_refused(s, ctx):
    got = s.execute_async("""
        const done = arguments[0];
        const original = [...document.scripts].find((e) => !e.src && e.text.trim());
        if (!original) return done({error: 'the page has no inline script'});
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => {
          violations.push(e.violatedDirective);
          if (window.__changedScriptRan === undefined) done({violations, ran: false});
        });
        const changed = document.createElement('script');
        changed.text = original.text + '\\nwindow.__changedScriptRan = true;';
        document.head.appendChild(changed);
        if (window.__changedScriptRan) done({violations, ran: true});
    """)
    if got.get("error"):
        raise AssertionError(got["error"])
    if got.get("ran") or not any(v.startswith("script-src") for v in got.get("violations", [])):
        raise AssertionError(f"the changed inline script was not refused by the policy: {got}")


def test_page_script_reaches_no_other_local_port(s, ctx):
    """A server on another port of this machine gets neither the page's fetch nor its beacon."""
    import http.server
    import threading
    hits = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            hits.append(self.path)
            self.send_response(200)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()

        do_POST = do_GET  # noqa: N815

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    try:
        got = s.execute_async("""
            const [port, done] = arguments;
            (async () => {
              const violations = [];
              document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
              let beacon;
              try {
                beacon = navigator.sendBeacon(`http://127.0.0.1:${port}/beacon`, 'x');
              } catch (e) {
                beacon = 'refused: ' + e;  // the web view throws for an address the policy refuses
              }
              let fetched = true;
              try {
                await fetch(`http://127.0.0.1:${port}/fetch`);
              } catch (e) {
                fetched = String(e);
              }
              done({fetched, beacon, violations});
            })().catch((e) => done({error: String(e)}));
        """, port)
        # The service the interface uses is still reached.
        own = s.execute_async("""
            const done = arguments[0];
            fetch('http://127.0.0.1:8787/identity').then((r) => done(r.status), (e) => done(String(e)));
        """)
    finally:
        server.shutdown()
    # The server seeing nothing is the proof: a fetch failed for any other reason reaches it.
    if got.get("error") or got.get("fetched") is True or hits:
        raise AssertionError(f"a page script reached another local port: {got}, server saw {hits}")
    if own != 200:
        raise AssertionError(f"the page no longer reaches its own service: {own!r}")


def test_deep_route_loads_the_page(s, ctx):
    for route in ("quorvanel://app/macros/some-profile/edit/some-macro", "quorvanel://app/#/settings"):
        s.load(route)
        if s.execute("return document.title") != "Quorvanel":
            raise AssertionError(f"the page at {route} is not ours: {s.execute('return document.title')!r}")
        answer = s.invoke("plugin:app|version")
        if answer != {"ok": True, "value": "3.3.13"}:
            raise AssertionError(f"the page at {route} has no working bridge: {answer}")
    s.load("quorvanel://app/")


def test_page_script_cannot_reach_the_bridge_or_its_key(s, ctx):
    got = s.execute_async("""
        const done = arguments[0];
        const handler = typeof (window.webkit && window.webkit.messageHandlers &&
                                window.webkit.messageHandlers.quorvanel);
        const seen = [];
        const stringify = JSON.stringify;
        JSON.stringify = function (...args) { const t = stringify.apply(this, args); seen.push(t); return t; };
        window.quorvanel.invoke('plugin:app|version').then(
          (v) => { JSON.stringify = stringify; done({handler, seen, v}); },
          (e) => { JSON.stringify = stringify; done({handler, seen, e}); });
    """)
    if got.get("handler") != "undefined":
        raise AssertionError(f"the page's own world reaches the message handler: {got}")
    if got.get("v") != "3.3.13":
        raise AssertionError(f"the bridge did not answer: {got}")
    # The router's history state has a "key" of its own; the bridge's message is the one with "cmd".
    if any('"key"' in t and '"cmd"' in t for t in got.get("seen", [])):
        raise AssertionError(f"page script saw the bridge's key: {got}")


def test_top_level_about_blank_is_refused(s, ctx):
    s.execute("location.href = 'about:blank'; return true;")
    s.invoke("no_such_command")  # the navigation's decision comes before this round trip
    wait_until("the page to stay", lambda: s.call("GET", "/url").startswith("quorvanel://app/")
               and s.execute("return typeof window.quorvanel") == "object")


def test_title_bar_drag_moves_the_window(s, ctx):
    if not s.execute("return !!document.getElementById('titlebar')"):
        # The built interface draws its own title bar; drive the same call from a stand-in.
        s.execute("""
            const bar = document.createElement('div');
            bar.id = 'titlebar';
            bar.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:40px;z-index:99999';
            bar.addEventListener('mousedown', () => {
              window.__drag = 'asked';
              window.quorvanel.invoke('plugin:window|start_dragging').then(
                () => { window.__drag = 'started'; }, (e) => { window.__drag = 'refused: ' + e; });
            });
            document.body.appendChild(bar);
            return true;""")
    # Without the primary button down there is nothing to drag.
    idle = s.invoke("plugin:window|start_dragging")
    if idle.get("ok"):
        raise AssertionError(f"a drag started with no button down: {idle}")
    window = wait_until("the window", our_window)
    x0, y0, _, _ = geometry(window)
    rect = s.execute("const r = document.getElementById('titlebar').getBoundingClientRect();"
                     "return [r.left + 300, r.top + 10];")
    sx, sy = x0 + int(rect[0]), y0 + int(rect[1])
    with User() as user:
        user.move_to(sx, sy)
        user.button(1, True)
        try:
            # The window follows the pointer from the moment the drag has begun, not before.
            wait_until("the drag to begin", lambda: s.execute("return window.__drag || null") == "started", timeout=60)
            for step in range(1, 11):
                user.move_to(sx + step * 12, sy + step * 8)
            user.sync()
            wait_until("the window to follow the pointer", lambda: geometry(window)[:2] != (x0, y0), timeout=60)
        finally:
            user.button(1, False)
            user.sync()
    x1, y1, _, _ = geometry(window)
    print(f"    (moved from {x0},{y0} to {x1},{y1})")


def place_file():
    return os.path.join(os.environ["XDG_STATE_HOME"], "dev.quorvanel.desktop", "window-state.json")


def saved_place():
    import json
    try:
        with open(place_file()) as f:
            return json.load(f).get("main")
    except (OSError, ValueError):
        return None


def start_with_place_file(ctx, s, text):
    """Ends the program, leaves `text` as its place file (none: no file), starts it again."""
    def leave():
        if text is None:
            if os.path.exists(place_file()):
                os.remove(place_file())
        else:
            with open(place_file(), "w") as f:
                f.write(text)
    return ctx.restart(s, leave)


def test_window_comes_back_where_it_was_left(s, ctx):
    screen = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, timeout=10).stdout
    sw = int(re.search(r"Width:\s+(\d+)", screen).group(1))
    sh = int(re.search(r"Height:\s+(\d+)", screen).group(1))
    centred = ((sw - 1100) // 2, (sh - 700) // 2, 1100, 700)
    left = (150, 120, 1000, 650)
    window = wait_until("the window", our_window)
    with User() as user:
        user.move_resize(int(window, 16), *left)
    wait_until(f"the window at {left}", lambda: geometry(window) == left)
    wait_until("the place written", lambda: saved_place() == {
        "x": 150, "y": 120, "width": 1000, "height": 650, "maximized": False})

    s = ctx.restart(s)
    window = wait_until("the window", our_window)
    wait_until(f"the window back at {left}", lambda: geometry(window) == left, timeout=10)

    # Maximised from its own title bar, it starts maximised, and un-maximises to where it was.
    s.click("//button[@aria-label='Maximize']")
    wait_until("the window maximised", lambda: geometry(window) == (0, 0, sw, sh))
    wait_until("the maximised place written", lambda: (saved_place() or {}).get("maximized") is True)
    if saved_place() != {"x": 150, "y": 120, "width": 1000, "height": 650, "maximized": True}:
        raise AssertionError(f"maximising changed the place to come back to: {saved_place()}")
    s = ctx.restart(s)
    window = wait_until("the window", our_window)
    wait_until("the window maximised again", lambda: geometry(window) == (0, 0, sw, sh), timeout=10)
    s.click("//button[@aria-label='Restore']")
    wait_until(f"the window restored to {left}", lambda: geometry(window) == left)
    wait_until("the restored place written", lambda: (saved_place() or {}).get("maximized") is False)

    # A place on a monitor no longer there, and a broken file: the default size, centred.
    for what, text in (("off every monitor", '{"main":{"x":4000,"y":3000,"width":900,"height":640}}'),
                       ("broken", '{"main":{"x":150,"y":')):
        s = start_with_place_file(ctx, s, text)
        window = wait_until("the window", our_window)
        wait_until(f"the window centred at its default size ({what})", lambda: geometry(window) == centred,
                   timeout=10)
    s = start_with_place_file(ctx, s, None)


TESTS = [
    test_window_opens_at_its_configured_size_title_and_background,
    test_page_is_served_with_its_policy_header,
    test_inline_script_changed_after_the_build_is_refused,
    test_page_script_reaches_no_other_local_port,
    test_deep_route_loads_the_page,
    test_page_script_cannot_reach_the_bridge_or_its_key,
    test_top_level_about_blank_is_refused,
    test_title_bar_drag_moves_the_window,
    test_window_comes_back_where_it_was_left,
]
