"""End-to-end sign-in: the program's window against the run's local cloud service.

Run by app_test.py. The user's browser is played by the test: run.sh makes a handler that
notes every address the program asks to open, and the test answers the approval page over
plain HTTP, as a person filling in its form would.
"""

import json
import os
import re
import time
import urllib.parse
import urllib.request

from e2e_support import Failure, TestWindow, need_keyring, wait_until


def service():
    need_keyring()
    url = os.environ.get("QV_E2E_SERVICE")
    if not url:
        raise Failure("no local service in this run: "
                      + (os.environ.get("QV_E2E_NO_SERVICE") or "run.sh did not start one"))
    return url


def http(method, url, form=None, token=None):
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    req = urllib.request.Request(url, data=data, method=method)
    if token:
        req.add_header("Authorization", f"Bearer {token}")
    try:
        with urllib.request.urlopen(req, timeout=20) as resp:
            return resp.status, resp.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def opened_addresses():
    try:
        with open(os.environ["QV_E2E_OPENED"]) as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def page_text(s):
    return s.execute("return document.body ? document.body.innerText : ''")


def route(s):
    return s.execute("return location.hash")


def approve(url, link, email, password="e2e password 1"):
    """Does what the user does in the browser: opens the approval page at `link` and allows."""
    status, html = http("GET", link)
    if status != 200 or "Allow this device to sign in" not in html:
        raise Failure(f"the approval page answered {status}: {html[:200]}")
    if 'name="password"' not in html:
        raise Failure("the approval page asks for no password")
    attempt = re.search(r'name="attempt_id" value="([^"]+)"', html).group(1)
    # The first sign-in of an address makes its account with this password.
    status, html = http("POST", f"{url}/auth/desktop-login",
                        {"attempt_id": attempt, "email": email, "password": password})
    if status != 200 or "This device is signed in" not in html:
        raise Failure(f"the approval answered {status}: {html[:200]}")


def sign_in(s, email="e2e@example.test", password="e2e password 1"):
    """Signs the program in through the approval page; returns the token it keeps."""
    url = service()
    if s.invoke("clear_auth_token") != {"ok": True, "value": None}:
        raise Failure("clear_auth_token failed")
    # A fresh page: the one already open may hold a token in memory.
    s.load()
    wait_until("the login page", lambda: route(s) == "#/login")
    before = len(opened_addresses())
    s.click_button("Sign in with browser")
    wait_until("the waiting button", lambda: "Waiting for browser..." in page_text(s))

    links = wait_until("the program to open the approval page in the browser",
                       lambda: opened_addresses()[before:])
    link = links[0]
    if not re.fullmatch(re.escape(url) + r"/auth/desktop-login\?attempt_id=[0-9a-f-]{36}", link):
        raise Failure(f"the program opened {link!r}, not the approval page of {url}")
    approve(url, link, email, password)

    # The page polls every 2 s.
    wait_until('the toast "Signed in successfully"', lambda: "Signed in successfully" in page_text(s), timeout=20)
    wait_until("the macros page", lambda: route(s).startswith("#/macros"))
    kept = s.invoke("get_auth_token")
    if not kept["ok"] or not isinstance(kept["value"], str) or not kept["value"]:
        raise Failure(f"the core keeps no token after the sign-in: {kept}")
    return kept["value"]


def active_profile(s):
    answer = s.invoke("get_active_profile")
    if not answer["ok"]:
        raise Failure(f"get_active_profile answered {answer}")
    value = answer["value"]
    return json.loads(value) if isinstance(value, str) else value


# ---------------------------------------------------------------------------- tests


def test_sign_in_through_the_approval_page_hands_the_records_to_the_core(s, ctx):
    url = service()
    token = sign_in(s)
    status, body = http("GET", f"{url}/me", token=token)
    if status != 200 or json.loads(body).get("email") != "e2e@example.test":
        raise Failure(f"the kept token is not the account's: /me answered {status} {body}")

    # The sync made the account's one "Default" profile and handed it to the core: with
    # another program in front, which no profile names, the core makes it the active one.
    def profiles():
        status, body = http("GET", f"{url}/profiles", token=token)
        if status != 200:
            raise Failure(f"/profiles answered {status} {body}")
        return json.loads(body)
    wait_until("the sync to make the account's profile", profiles)
    if [p.get("name") for p in profiles()] != ["Default"]:
        raise Failure(f"the service holds {profiles()}, not one Default profile")
    wanted = profiles()[0]["id"]
    # The core picks the profile on a change of the window in front; one that comes before
    # the page has named the default to the core leaves none active until the next change.
    # So switch between two programs until one change shows it.
    windows = [TestWindow("another program"), TestWindow("a second program")]
    turns = [0]

    def switched_to_the_default():
        windows[turns[0] % 2].activate()
        turns[0] += 1
        p = active_profile(s)
        return p if p and p.get("id") == wanted else None
    try:
        got = wait_until("the core to hold the account's profile", switched_to_the_default, interval=0.5)
    finally:
        for window in windows:
            window.close()
    if got.get("name") != "Default":
        raise Failure(f"the core's active profile is {got}")
    print(f"    (the core holds profile {wanted})")


TESTS = [
    test_sign_in_through_the_approval_page_hands_the_records_to_the_core,
]
