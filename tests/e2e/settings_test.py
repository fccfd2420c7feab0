"""End-to-end settings page: a behaviour switch of the page reaches the core's settings file.

Run by app_test.py, after the sign-in tests: the page sits behind the sign-in.
"""

import json
import os

from e2e_support import Failure, wait_until
from signin_test import route, sign_in

IDENTIFIER = "dev.quorvanel.desktop"
LABEL = "Stop running macros when switching windows"
SWITCH = f"//button[@role='switch' and @id=//label[normalize-space()='{LABEL}']/@for]"


def stored_value():
    path = os.path.join(os.environ["XDG_CONFIG_HOME"], IDENTIFIER, "settings.json")
    try:
        with open(path) as f:
            keys = json.load(f)["keys"]
    except (FileNotFoundError, json.JSONDecodeError):
        return None
    return keys.get("SOFTWARE\\Quorvanel", {}).get("StopMacrosOnFocusChange")


def switch_state(s):
    return s.execute(
        "const [xpath] = arguments;"
        "const el = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
        "  .singleNodeValue;"
        "return el ? el.getAttribute('aria-checked') : null;", SWITCH)


def test_the_focus_switch_of_the_settings_page_is_kept_by_the_core(s, ctx):
    if route(s) in ("", "#/login"):
        sign_in(s)
    s.execute("location.hash = '#/settings'; return true;")
    wait_until("the settings page", lambda: route(s) == "#/settings")
    # A fresh profile holds no value, which counts as on.
    wait_until(f"the switch {LABEL!r} on", lambda: switch_state(s) == "true")
    for wanted, stored in (("false", {"dword": 0}), ("true", {"dword": 1})):
        s.click(SWITCH, f"the switch {LABEL!r}")
        wait_until(f"the switch {wanted}", lambda: switch_state(s) == wanted)
        got = wait_until(f"the settings file to hold {stored}", lambda: stored_value() == stored and stored)
        answer = s.invoke("get_stop_macros_on_focus_change")
        if answer != {"ok": True, "value": wanted == "true"}:
            raise Failure(f"after the file held {got}, get_stop_macros_on_focus_change answered {answer}")
    if "Could not save" in s.execute("return document.body.innerText"):
        raise Failure("the page reported a failed save")


TESTS = [
    test_the_focus_switch_of_the_settings_page_is_kept_by_the_core,
]
