"""The program on an X11 desktop as a new user meets it: openbox's Alt+Tab from the program's
own window, a recorded modifier tap, a macro started while the trigger's modifiers are held,
and the list of programs a profile can be made for.

Run by app_test.py. Every key goes through XTest (x_user.py), so the core's real capture,
grabs and synthesis carry it; the records are made at the run's local service and handed to
the core by the palette's Force Sync.
"""

import base64
import json
import os
import shutil
import struct
import zlib

import palette_test
import product_test
import signin_test
from e2e_support import Failure, TestWindow, wait_until
from x_user import User

F7, F7_SCAN = 0x76, 0x41
F9, F9_SCAN = 0x78, 0x43
KEYS = {"LShift": (0xA0, 0x2A), "H": (0x48, 0x23), "I": (0x49, 0x17), "A": (0x41, 0x1E), "G": (0x47, 0x22)}


def step(name, release=False, delay=0):
    vk, scan = KEYS[name]
    flags = 0x80 if release else 0
    return {"event_type": "Keyboard", "delay": delay,
            "data": {"scan_code": scan, "virtual_key": vk, "flags": flags, "delay": 0, "device_id": None}}


def tap(name):
    return [step(name), step(name, release=True)]


def binding(display, vk, scan, modifier_flags=0, modifiers=()):
    return {"version": 1, "display": display, "modifier_flags": modifier_flags, "modifiers": list(modifiers),
            "trigger": {"kind": "keyboard", "display": display.split("+")[-1],
                        "data": [{"scan_code": scan, "virtual_key": vk, "flags": 0, "delay": 0, "device_id": None}]}}


def mapping(key, macro):
    return {"key": key, "block_input": False, "resource_id": macro["id"], "resource_type": "Macro", "mode": "once"}


def service_json(method, path, token, body=None):
    if body is None:
        status, text = signin_test.http(method, f"{signin_test.service()}{path}", token=token)
        if status != 200:
            raise Failure(f"{method} {path} answered {status} {text}")
        return json.loads(text)
    return palette_test.json_call(method, f"{signin_test.service()}{path}", token, body)


def global_profile(token):
    def find():
        return [p for p in service_json("GET", "/profiles", token) if not p.get("file_path")]
    return wait_until("the sync to make the account's profile", find)[0]


def make_macro(token, profile, name, content):
    return service_json("POST", "/macros", token,
                        {"name": name, "description": "", "content": content, "profile_id": profile["id"]})


def hand_to_core(s):
    palette_test.bring_ours_forward()
    palette_test.palette_run(s, "Force Sync", "Sync complete")


def test_alt_tab_from_our_window_switches_to_the_programs_profile(s, ctx):
    token = signin_test.sign_in(s, email="alttab@example.test")
    target = None
    try:
        target = TestWindow("the alt-tab target")
        program = os.path.realpath(os.environ["QV_E2E_TEST_WINDOW"])
        default = global_profile(token)
        in_global = make_macro(token, default, "Global g", tap("G"))
        in_program = make_macro(token, default, "Program a", tap("A"))
        f9 = binding("F9", F9, F9_SCAN)
        service_json("PATCH", f"/profiles/{default['id']}", token,
                     {"id": default["id"], "mappings": [mapping(f9, in_global)]})
        made = service_json("POST", "/profiles", token,
                            {"name": "Test window", "file_path": program, "mappings": [mapping(f9, in_program)]})
        hand_to_core(s)

        for attempt in range(3):
            palette_test.bring_ours_forward()
            wait_until("the global profile while our window is in front",
                       lambda: (signin_test.active_profile(s) or {}).get("id") != made["id"])
            # Alt+Tab as a person types it: openbox grabs the keyboard on Alt+Tab and
            # activates the next window when Alt comes up.
            with User() as user:
                shown = user.popups()
                user.key("Alt_L", True)
                user.key("Tab", True)
                user.key("Tab", False)
                # Alt comes up once the switcher shows, as a person's hand is slower than
                # the window manager.
                wait_until("openbox's window switcher", lambda: user.popups() - shown)
                user.key("Alt_L", False)
                user.sync()
                window = int(target.id, 16)
                wait_until("the target in front after Alt+Tab", lambda: user.active_window() == window)
            wait_until(f"the program's profile after Alt+Tab (try {attempt + 1})",
                       lambda: (signin_test.active_profile(s) or {}).get("id") == made["id"])
            before = len(target.seen())
            with User() as user:
                user.keys("F9")
            got = wait_until("the program's hotkey to play", lambda: [
                l for l in target.seen()[before:] if l in ("press a", "press g")])
            if got[0] != "press a":
                raise Failure(f"F9 after Alt+Tab played {got[0]!r}: the global profile's macro, not the program's")
        print("    (Alt+Tab from our window switched to the program's profile and its F9 played, 3 of 3)")
    finally:
        if target:
            target.close()


def test_a_recorded_modifier_tap_is_one_press_and_one_release(s, ctx):
    signin_test.sign_in(s, email="modtap@example.test")
    s.load()
    product_test.create_macro(s)
    s.execute("window.__recorded = []; window.quorvanel.listen('recorded-event',"
              " (e) => window.__recorded.push(e.payload)); return true;")
    s.click("//button[@data-testid='record-button']", "the Record button")
    wait_until("the recording to start", lambda: product_test.new_events(s) == 0)
    with User() as user:
        user.keys("Control_L", "Shift_L", "Alt_L", "h")
    wait_until("the taps to be recorded", lambda: (product_test.new_events(s) or 0) >= 8)
    # A doubled release would come tens of milliseconds later: the letter, recorded last,
    # has come, and the page shows every step the core sent.
    s.click("//button[@data-testid='record-button']", "the Stop Recording button")
    sent = s.execute("return window.__recorded")
    keys = [(e["data"]["virtual_key"], "up" if e["data"]["flags"] & 0x80 else "down")
            for e in sent if e.get("event_type") == "Keyboard"]
    wanted = [(vk, kind) for vk in (0xA2, 0xA0, 0xA4, 0x48) for kind in ("down", "up")]
    # The core reports a modifier by its side-free or its left key: either names the tap.
    side_free = {0x10: 0xA0, 0x11: 0xA2, 0x12: 0xA4}
    got = [(side_free.get(vk, vk), kind) for vk, kind in keys]
    if got != wanted:
        raise Failure(f"the recording holds {keys}, not one press and one release of each key")
    # The editor shows the steps once it has taken the stop: wait for that, not a moment.
    shown = []

    def summary_of_eight():
        shown.append(s.execute(
            "const e = document.querySelector('[data-testid=steps-summary]'); return e && e.innerText;"))
        return shown[-1] if shown[-1] and shown[-1].startswith("8 events") else None
    try:
        wait_until("the editor to show the eight steps", summary_of_eight)
    except Failure:
        raise Failure(f"the editor shows {shown[-1]!r} for four taps")


def test_a_shift_h_i_macro_types_hi_when_started_by_ctrl_shift(s, ctx):
    token = signin_test.sign_in(s, email="shifthi@example.test")
    target = None
    try:
        target = TestWindow("the text target", ("--text",))
        default = global_profile(token)
        content = [step("LShift"), step("H", delay=10), step("H", True, 10), step("LShift", True, 10),
                   step("I", delay=10), step("I", True, 10)]
        macro = make_macro(token, default, "Hi", content)
        modifiers = [{"display": "LCtrl", "scan_code": 0x1D, "virtual_key": 0xA2, "flags": 0, "delay": 0,
                      "device_id": None},
                     {"display": "LShift", "scan_code": 0x2A, "virtual_key": 0xA0, "flags": 0, "delay": 0,
                      "device_id": None}]
        key = binding("LCtrl+LShift+F7", F7, F7_SCAN, 0x010 | 0x040, modifiers)
        service_json("PATCH", f"/profiles/{default['id']}", token,
                     {"id": default["id"], "mappings": [mapping(key, macro)]})
        hand_to_core(s)
        target.activate(s)
        before = len(target.seen())
        with User() as user:
            # The user keeps Ctrl and Shift down until the macro has typed.
            user.key("Control_L", True)
            user.key("Shift_L", True)
            user.key("F7", True)
            user.key("F7", False)
            user.sync()
            try:
                typed = wait_until("the macro's text", lambda: [
                    l.split()[1] for l in target.seen()[before:] if l.startswith("text ")][:2]
                    if len([l for l in target.seen()[before:] if l.startswith("text ")]) >= 2 else None)
            except Failure as e:
                # What came instead tells a trigger that never fired from a play typed with
                # the user's modifiers still down.
                mappings = (signin_test.active_profile(s) or {}).get("mappings", [])
                raise Failure(f"{e}; the program in front received {target.seen()[before:]}; the core's "
                              f"active profile holds {len(mappings)} mappings") from None

            # The user lets go once the play has ended and given the program Ctrl and Shift back.
            def given_back():
                seen = target.seen()[before:]
                last_text = max(i for i, l in enumerate(seen) if l.startswith("text "))
                after = seen[last_text + 1:]
                return "press Control_L" in after and "press Shift_L" in after
            try:
                wait_until("Ctrl and Shift down again for the program after the play", given_back)
            except Failure as e:
                raise Failure(f"{e}; the program in front received {target.seen()[before:]}") from None
            user.key("Shift_L", False)
            user.key("Control_L", False)
            user.sync()
        if "".join(typed) != "Hi":
            raise Failure(f"the macro typed {''.join(typed)!r} while Ctrl+Shift were held, not 'Hi'")
        # Ctrl and Shift, still held when the play ended, are down again for the program:
        # a letter typed while the user holds only Shift comes out in capitals.
        before = len(target.seen())
        with User() as user:
            user.key("Shift_L", True)
            user.keys("j")
            user.key("Shift_L", False)
            user.sync()
        after = wait_until("the next letter", lambda: [l for l in target.seen()[before:] if l.startswith("text ")])
        if after[0] != "text J":
            raise Failure(f"after the macro, Shift+j typed {after[0]!r}: a modifier stayed down or up")
        print("    (the macro typed 'Hi' with Ctrl+Shift held)")
    finally:
        if target:
            target.close()


def png_square(rgb):
    """A 16x16 PNG of one colour."""
    raw = b"".join(b"\0" + bytes(rgb) * 16 for _ in range(16))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_the_program_list_shows_a_windowed_program_first_by_its_desktop_entry(s, ctx):
    target = None
    # A copy of its own: the icon cache of this run (shared by every test) may already hold the
    # test window program's icon from before its desktop entry existed.
    shared_program = os.environ["QV_E2E_TEST_WINDOW"]
    program = os.path.realpath(os.path.join(os.environ["XDG_DATA_HOME"], "e2e-listed-window"))
    shutil.copy2(shared_program, program)
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    icon = os.path.join(os.environ["XDG_DATA_HOME"], "e2e-test-window.png")
    entry = os.path.join(apps, "e2e-test-window.desktop")
    os.makedirs(apps, exist_ok=True)
    with open(icon, "wb") as f:
        f.write(png_square((200, 30, 30)))
    with open(entry, "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=E2E Test Window\nExec={program} %u\nIcon={icon}\n")
    try:
        os.environ["QV_E2E_TEST_WINDOW"] = program
        try:
            target = TestWindow("the listed program")
        finally:
            os.environ["QV_E2E_TEST_WINDOW"] = shared_program
        answer = s.invoke("get_running_processes")
        if not answer["ok"]:
            raise Failure(f"get_running_processes answered {answer}")
        listed = answer["value"]
        windowed = [p for p in listed if p.get("windowed")]
        if not windowed or windowed != listed[:len(windowed)]:
            raise Failure(f"the programs with a window do not come first: {listed[:5]}")
        mine = [p for p in windowed if p["path"] == program]
        if not mine or mine[0].get("title") != "E2E Test Window":
            raise Failure(f"the test window's program is not listed by its entry's name: {windowed}")
        shells = [p for p in listed if p["name"] in ("bash", "python3", "Xvfb")]
        if not shells or any(p.get("windowed") for p in shells):
            raise Failure(f"programs without a window are not listed after the others: {shells}")
        own = s.invoke("get_app_icon", {"path": program})
        generic = s.invoke("get_app_icon", {"path": "/bin/sh"})
        if not own["ok"] or not isinstance(own["value"], str) or not own["value"].startswith("data:image/png;base64,"):
            raise Failure(f"no icon for the test window's program: {own}")
        if generic["ok"] and own["value"] == generic["value"]:
            raise Failure("the test window's program got the generic icon, not its entry's")
        base64.b64decode(own["value"].split(",", 1)[1])
        print(f"    (first of {len(listed)}: {windowed[0]['title'] or windowed[0]['name']}, with its entry's icon)")
    finally:
        if target:
            target.close()
        os.remove(entry)


TESTS = [
    test_alt_tab_from_our_window_switches_to_the_programs_profile,
    test_a_recorded_modifier_tap_is_one_press_and_one_release,
    test_a_shift_h_i_macro_types_hi_when_started_by_ctrl_shift,
    test_the_program_list_shows_a_windowed_program_first_by_its_desktop_entry,
]
