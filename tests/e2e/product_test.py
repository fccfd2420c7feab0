"""The whole product as a user meets it: sign in, make a macro by recording keys, bind F8 to
it in the global profile, then press F8 in another program and see the keys arrive there.

Run by app_test.py. Keys and clicks go through XTest (xdotool), so the program's real X11
capture, grabs and synthesis carry them.
"""

import json
import re
import subprocess

import signin_test
from e2e_support import Failure, Skip, TestWindow, wait_until

MACRO_NAME = "Greeting"
RECORDED = ["h", "i"]  # typed while recording; the macro plays them back


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "40", *names], check=True, timeout=30)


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


def bind_f8(s, token, macro_id):
    """On the macro's card: a new hotkey row, captured from a real F8."""
    s.call("POST", "/url", {"url": "quorvanel://app/#/macros"})
    s.wait_for_page()
    card = f"//article[.//*[normalize-space()='{MACRO_NAME}']]"
    s.click(f"{card}//button[normalize-space()='Add hotkey' and not(@disabled)]", "the card's Add hotkey")
    s.click(f"{card}//button[@data-testid='hotkey-box']", "the new hotkey box")
    wait_until("the capture to start", lambda: "Press a key or mouse button" in signin_test.page_text(s))
    keys("F8")
    wait_until("the card to show F8", lambda: s.execute(
        "const card = [...document.querySelectorAll('article')].find((a) => a.innerText.includes(arguments[0]));"
        "return !!card && card.querySelector('[data-testid=hotkey-box]').innerText.includes('F8');", MACRO_NAME))

    def bound():
        for p in service_records(token, "profiles"):
            for m in p.get("mappings", []):
                if m.get("resource_id") == macro_id:
                    return p, m
        return None
    profile, mapping = wait_until("the service to hold the binding", bound)
    if profile.get("file_path"):
        raise Failure(f"F8 was bound in {profile}, not the global profile")
    return mapping


def record_keys(s, profile_id, macro_id):
    """In the macro's editor: record, type, stop, save."""
    s.call("POST", "/url", {"url": f"quorvanel://app/#/macros/{profile_id}/edit/{macro_id}"})
    s.wait_for_page()
    if not s.execute("return !!document.querySelector('main') && /Record/.test(document.body.innerText)"):
        raise Skip("the macro editor is not built yet: the page at the editor's route shows no recorder")
    raise Skip("the macro editor's steps are not written yet")


# ---------------------------------------------------------------------------- tests


def test_a_recorded_macro_bound_to_f8_plays_into_the_program_in_front(s, ctx):
    target = None
    token = signin_test.sign_in(s, email="product@example.test")
    try:
        # Made first so a missing window manager or helper skips before any record is made.
        target = TestWindow("the program in front")
        # A new account's page keeps waiting for the profile list the sign-in's sync fills in
        # (its list was read before the sync made the "Default" profile); a reload shows it.
        wait_until("the sync to make the account's profile", lambda: service_records(token, "profiles"))
        s.call("POST", "/refresh", {})
        s.wait_for_page()
        wait_until("the global profile's macros", lambda: re.fullmatch(r"#/macros/[0-9a-f-]{36}", signin_test.route(s)))
        profile_id, macro_id = create_macro(s)
        macros = wait_until("the service to hold the macro", lambda: [
            m for m in service_records(token, "macros") if m.get("id") == macro_id])
        if macros[0].get("name") != MACRO_NAME:
            raise Failure(f"the service holds {macros[0]}")
        mapping = bind_f8(s, token, macro_id)
        print(f"    (F8 bound: {mapping})")
        record_keys(s, profile_id, macro_id)
    finally:
        if target:
            target.close()


TESTS = [
    test_a_recorded_macro_bound_to_f8_plays_into_the_program_in_front,
]
