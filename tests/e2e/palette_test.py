"""The command palette and the status bar against the real core: a macro plays and a script
runs, the status bar counts them from the core's events, and the palette's Stop All Macros and
Stop All Scripts stop both.

Run by app_test.py. The palette is opened with a real Ctrl+K (XTest, through x_user.py) while the
program's window is in front; its entries are clicked through the driver.
"""

import json
import urllib.request

import shell_window_test
import signin_test
from e2e_support import Failure, TestWindow, wait_until
from x_user import User

F9, F9_SCAN = 0x78, 0x43
# The macro's one step waits this long, so it is still playing when the palette stops it.
STEP_DELAY_MS = 120_000
SCRIPT_ID = "5f0c6a2e-3b1d-4e7a-9c84-1a2b3c4d5e6f"
# Sleeps in a loop until it is stopped.
SCRIPT_BODY = "while (true) { System.Sleep(100); }"


def json_call(method, url, token, body):
    req = urllib.request.Request(url, data=json.dumps(body).encode(), method=method,
                                 headers={"Content-Type": "application/json", "Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(req, timeout=20) as resp:
        return json.loads(resp.read() or b"null")


def status_text(s, test_id):
    return s.execute("const e = document.querySelector(`[data-testid=${arguments[0]}]`);"
                     "return e ? e.textContent.trim() : null;", test_id)


def bring_ours_forward():
    window = int(wait_until("the program's window", shell_window_test.our_window), 16)
    with User() as user:
        user.activate(window)
        wait_until("the program's window in front", lambda: user.active_window() == window)


def palette_run(s, entry, toast):
    """Opens the palette with Ctrl+K, finds the entry by name, runs it with Enter once it is the
    one selected, and waits for its toast."""
    with User() as user:
        user.keys("ctrl+k")
    s.element("//*[@data-testid='command-palette']", "the open palette")
    # As a user does: the name typed, so the entry is at the top of the list, in view.
    s.type_into("//input[@role='combobox']", entry, "the palette's search field")
    option = f"//*[@role='option'][.//span[normalize-space()='{entry}']]"
    # The list follows the typed name a frame or more later (much later on a busy machine), and
    # the dialog, centred, shrinks with it: a click aimed at the entry then can land on the
    # backdrop and close the palette with nothing run. Enter runs the selected entry wherever
    # it is drawn; it is pressed once the filtered list has selected this one.
    selected = option + "[@aria-selected='true']"
    wait_until(f"the entry {entry!r} selected and in its place", lambda: s.execute_async(
        "const [xpath, done] = arguments;"
        "const at = () => { const e = document.evaluate(xpath, document, null,"
        " XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;"
        " if (!e) return null; const r = e.getBoundingClientRect(); return `${r.x},${r.y},${r.width},${r.height}`; };"
        "const first = at();"
        "requestAnimationFrame(() => requestAnimationFrame(() => done(first !== null && at() === first)));",
        selected))
    with User() as user:
        user.keys("Return")
    # A bound on a failure only: a sync on two busy cores took more than 20 s.
    try:
        wait_until(f"the toast {toast!r}", lambda: toast in signin_test.page_text(s), timeout=90)
    except Failure as e:
        shown = s.execute(
            "const t = document.querySelector('[data-sonner-toaster]');"
            "const p = document.querySelector('[data-testid=command-palette]');"
            "const f = document.querySelector('input[role=combobox]');"
            "return {toasts: t ? t.innerText.trim() : null, palette: !!p, field: f ? f.value : null,"
            " options: [...document.querySelectorAll('[role=option]')].map((o) => o.innerText.trim()).slice(0, 8),"
            " focus: document.hasFocus(), active: document.activeElement && document.activeElement.outerHTML.slice(0, 120),"
            " route: location.hash};")
        raise Failure(f"{e}; the page then: {shown!r}") from None
    wait_until("the palette to close", lambda: s.execute(
        "return !document.querySelector('[data-testid=command-palette]')"))


def test_the_palette_stops_a_playing_macro_and_a_running_script(s, ctx):
    url = signin_test.service()
    token = signin_test.sign_in(s, email="palette@example.test")
    target = None
    # A focus change would stop the macro by itself, before the palette could.
    answer = s.invoke("set_stop_macros_on_focus_change", {"enabled": False})
    if answer != {"ok": True, "value": None}:
        raise Failure(f"set_stop_macros_on_focus_change answered {answer}")
    try:
        target = TestWindow("the program in front")
        def profiles():
            status, body = signin_test.http("GET", f"{url}/profiles", token=token)
            return json.loads(body) if status == 200 else None
        profile = wait_until("the sync to make the account's profile", profiles)[0]
        # F24 pressed and released: nothing a user would notice, were it ever played.
        step = {"event_type": "Keyboard", "delay": STEP_DELAY_MS,
                "data": {"scan_code": 0x76, "virtual_key": 0x87, "flags": 0, "delay": STEP_DELAY_MS, "device_id": None}}
        release = {"event_type": "Keyboard", "delay": 0,
                   "data": {"scan_code": 0x76, "virtual_key": 0x87, "flags": 0x80, "delay": 0, "device_id": None}}
        macro = json_call("POST", f"{url}/macros", token, {
            "name": "Long wait", "description": "", "content": [step, release], "profile_id": profile["id"]})
        f9 = {"version": 1, "display": "F9", "modifier_flags": 0, "modifiers": [],
              "trigger": {"kind": "keyboard", "display": "F9",
                          "data": [{"scan_code": F9_SCAN, "virtual_key": F9, "flags": 0, "delay": 0,
                                    "device_id": None}]}}
        json_call("PATCH", f"{url}/profiles/{profile['id']}", token, {"id": profile["id"], "mappings": [
            {"key": f9, "block_input": False, "resource_id": macro["id"], "resource_type": "Macro", "mode": "once"}]})

        # The palette hands the service's records to the core.
        bring_ours_forward()
        palette_run(s, "Force Sync", "Sync complete")

        answer = s.invoke("run_script", {"scriptId": SCRIPT_ID, "scriptBody": SCRIPT_BODY})
        if not answer["ok"]:
            raise Failure(f"run_script answered {answer}")
        wait_until("the status bar to count the script", lambda: status_text(s, "status-scripts") == "1 script")

        # F9 in another program starts the macro, which waits in its first step.
        target.activate(s)
        with User() as user:
            user.keys("F9")
        wait_until("the status bar to count the macro", lambda: status_text(s, "status-macros") == "1 macro")

        bring_ours_forward()
        if status_text(s, "status-macros") != "1 macro" or s.invoke("get_running_macro_ids")["value"] == []:
            raise Failure("the macro stopped before the palette was used")
        palette_run(s, "Stop All Macros", "All macros stopped")
        wait_until("the macro count to drop", lambda: status_text(s, "status-macros") == "0 macros")
        palette_run(s, "Stop All Scripts", "All scripts stopped")
        wait_until("the script count to drop", lambda: status_text(s, "status-scripts") == "0 scripts")

        for command in ("get_running_macro_ids", "get_running_script_ids"):
            answer = s.invoke(command)
            if answer != {"ok": True, "value": []}:
                raise Failure(f"after the palette's stops, {command} answered {answer}")
        print("    (the core runs no macro and no script after the palette's stops)")
    finally:
        if target:
            target.close()
        s.invoke("stop_all_scripts")
        s.invoke("stop_all_macros")
        s.invoke("set_stop_macros_on_focus_change", {"enabled": True})


TESTS = [
    test_the_palette_stops_a_playing_macro_and_a_running_script,
]
