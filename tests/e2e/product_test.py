"""The whole product as a user meets it: sign in, make a macro by recording keys, bind F8 to
it in the global profile, then press F8 in another program and see the keys arrive there.

Run by app_test.py. The keys, and the click that stops the recording, go through XTest
(x_user.py), so the program's real X11 capture, grabs and synthesis carry them; the other
clicks come from the driver.
"""

import json
import re

import shell_window_test
import signin_test
from e2e_support import Failure, TestWindow, wait_until
from x_user import User

MACRO_NAME = "Greeting"
RECORDED = ["h", "i"]  # typed while recording; the macro plays them back


def keys(*names):
    with User() as user:
        user.keys(*names)


def pointer_click(s, selector, what):
    """A click of the real pointer (XTest) in the middle of the element, which the core sees too."""
    rect = wait_until(what, lambda: s.execute(
        "const e = document.querySelector(arguments[0]); if (!e) return null;"
        "const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];", selector))
    window = wait_until("the program's window", shell_window_test.our_window)
    x, y, _, _ = shell_window_test.geometry(window)
    with User() as user:
        user.click(x + int(rect[0]), y + int(rect[1]))


def service_records(token, kind):
    status, body = signin_test.http("GET", f"{signin_test.service()}/{kind}", token=token)
    if status != 200:
        raise Failure(f"/{kind} answered {status} {body}")
    return json.loads(body)


def create_macro(s):
    """Through the Add dialog; the page then opens the new macro's editor."""
    s.click_button("Add")
    s.click("//button[.//*[normalize-space()='Create Macro']]", "the Create Macro choice")
    s.type_into("//input[@placeholder='Macro name']", MACRO_NAME, "the name field")
    s.click_button("Create")
    editor = re.compile(r"#/macros/([0-9a-f-]{36})/edit/([0-9a-f-]{36})")
    found = wait_until("the editor of the new macro", lambda: editor.fullmatch(signin_test.route(s)))
    return found.groups()


def new_events(s):
    """The count the editor shows while it records ("4 new events"), or None."""
    found = re.search(r"(\d+) new events?", signin_test.page_text(s))
    return int(found.group(1)) if found else None


def record_keys(s):
    """In the macro's editor: record the keys typed, and stop with the button."""
    # What the core sends, seen beside the editor.
    s.execute("window.__recorded = []; window.quorvanel.listen('recorded-event',"
              " (e) => window.__recorded.push(e.payload.event_type)); return true;")
    s.click("//button[@data-testid='record-button']", "the Record button")
    wait_until("the recording to start", lambda: new_events(s) == 0)
    keys(*RECORDED)
    # A press and a release of each.
    wait_until("the keys to be recorded", lambda: new_events(s) == 2 * len(RECORDED))
    # With the real pointer: the core records this click, and the editor must leave it out.
    pointer_click(s, "[data-testid=record-button]", "the Stop Recording button")
    summary = wait_until("the recording to stop", lambda: s.execute(
        "const e = document.querySelector('[data-testid=steps-summary]'); return e && e.innerText;"))
    sent = s.execute("return window.__recorded")
    if "Mouse" not in sent:
        raise Failure(f"the core did not record the click on Stop Recording: it sent {sent}")
    if not summary.startswith(f"{2 * len(RECORDED)} events"):
        raise Failure(f"the editor holds {summary!r} of {sent}: the click on Stop Recording was kept, or keys lost")


def add_f8_trigger(s):
    s.click_button("Add trigger")
    s.click("//*[@data-testid='trigger-row']//button[@data-testid='hotkey-box']", "the new trigger's hotkey box")
    wait_until("the capture to start", lambda: "Press a key or mouse button" in signin_test.page_text(s))
    keys("F8")
    wait_until("the trigger to show F8", lambda: s.execute(
        "const b = document.querySelector('[data-testid=trigger-row] [data-testid=hotkey-box]');"
        "return !!b && b.innerText.trim() === 'F8';"))


def saved_records(token, macro_id):
    """The macro and its mapping in a global profile, once the service holds both."""
    macro = [m for m in service_records(token, "macros") if m.get("id") == macro_id]
    if not macro or not macro[0].get("content"):
        return None
    for p in service_records(token, "profiles"):
        for m in p.get("mappings", []):
            if m.get("resource_id") == macro_id and not p.get("file_path"):
                return macro[0], m
    return None


# ---------------------------------------------------------------------------- tests


def test_a_recorded_macro_bound_to_f8_plays_into_the_program_in_front(s, ctx):
    target = None
    token = signin_test.sign_in(s, email="product@example.test")
    try:
        # Made first so a missing window manager or helper fails before any record is made.
        target = TestWindow("the program in front")
        # A new account's page keeps waiting for the profile list the sign-in's sync fills in
        # (its list was read before the sync made the "Default" profile); a reload shows it.
        wait_until("the sync to make the account's profile", lambda: service_records(token, "profiles"))
        s.load()
        wait_until("the global profile's macros", lambda: re.fullmatch(r"#/macros/[0-9a-f-]{36}", signin_test.route(s)))

        _, macro_id = create_macro(s)
        try:
            wait_until("the editor's Record button", lambda: s.execute(
                "return !!document.querySelector('[data-testid=record-button]')"))
        except Failure:
            raise Failure("the macro editor shows no Record button") from None
        record_keys(s)
        add_f8_trigger(s)
        s.click("//button[@data-testid='save-macro' and not(@disabled)]", "the Save button")
        wait_until('the toast "Macro saved"', lambda: "Macro saved" in signin_test.page_text(s))
        macro, mapping = wait_until("the service to hold the macro and its F8", lambda: saved_records(token, macro_id))
        if mapping["key"]["display"] != "F8" or len(macro["content"]) != 2 * len(RECORDED):
            raise Failure(f"the service holds {macro} bound by {mapping}")
        # The page hands the saved records to the core after the service took them; F8 means
        # something only once the core's profile holds the binding.
        wait_until("the core's profile to hold the F8 binding", lambda: any(
            m.get("resource_id") == macro_id for m in (signin_test.active_profile(s) or {}).get("mappings", [])),
            timeout=30)

        # The user switches to another program and presses F8 there, once the core has heard
        # of the switch: heard after the press, it would stop the play as a focus change.
        target.activate(s)
        before = len(target.seen())
        keys("F8")
        wanted = [f"{kind} {key}" for key in RECORDED for kind in ("press", "release")]

        def played():
            got = [l for l in target.seen()[before:] if l.split()[-1] in RECORDED]
            return got if len(got) >= len(wanted) else None
        try:
            got = wait_until("the recorded keys in the program in front", played)
        except Failure as e:
            raise Failure(f"{e}; the program in front received {target.seen()[before:]}") from None
        if got != wanted:
            raise Failure(f"the program in front received {got}, not {wanted}")
        print(f"    (the program in front received {' '.join(got)})")
    finally:
        if target:
            target.close()


TESTS = [
    test_a_recorded_macro_bound_to_f8_plays_into_the_program_in_front,
]
