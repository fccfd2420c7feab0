"""End-to-end scripts page: a script made from a template runs in the real core, its hotkey
pressed through XTest logs into the output pane; a script's settings panel shows its controls,
and a switch changed there is stored by the core, reaches the cloud service and is back after
a restart of the program.

Run by app_test.py, after the sign-in tests: the page sits behind the sign-in.
"""

import json
import os

import signin_test
from e2e_support import Failure, wait_until
from signin_test import page_text, route
from x_user import User

EMAIL = "scripts@example.test"


def signed_in(s):
    """Signs in unless a session is there; the token the page may use."""
    if route(s) in ("", "#/login"):
        return signin_test.sign_in(s, email=EMAIL)
    kept = s.invoke("get_auth_token")
    if not kept["ok"] or not kept["value"]:
        return signin_test.sign_in(s, email=EMAIL)
    return kept["value"]


def service_scripts(token):
    status, body = signin_test.http("GET", f"{signin_test.service()}/scripts", token=token)
    if status != 200:
        raise Failure(f"/scripts answered {status} {body}")
    return json.loads(body)


def service_script(token, name):
    found = [x for x in service_scripts(token) if x.get("name") == name]
    return found[0] if found else None


def open_scripts(s, query=""):
    s.execute("location.hash = arguments[0]; return true;", f"#/scripts{query}")
    wait_until("the scripts page", lambda: "Search scripts..." in s.execute(
        "const i = document.querySelector('input[placeholder]'); return i ? i.placeholder : '';"))


# The new-script dialog's templates by the names its menu shows.
TEMPLATE_NAMES = {"hotkey": "Hotkey listener", "ui": "Interactive UI panel"}


def choose(s, menu_id, label):
    """Picks an option of one of the interface's menus as a user does: the menu, then the option."""
    s.click(f"//button[@id='{menu_id}']", f"the menu {menu_id}")
    s.click(f"//*[@role='option'][.//span[normalize-space()='{label}']]", f"the option {label!r}")
    wait_until(f"the menu {menu_id} to show {label!r}", lambda: s.execute(
        "const b = document.getElementById(arguments[0]); return !!b && b.innerText.trim() === arguments[1];",
        menu_id, label))


def create_script(s, name, template):
    open_scripts(s, "?add=1")
    s.element("//*[@role='dialog']//input[@id='new-script-name']", "the new-script dialog")
    s.type_into("//input[@id='new-script-name']", name, "the name field")
    choose(s, "new-script-template", TEMPLATE_NAMES[template])
    s.click_button("Create")
    wait_until('the toast "Script created"', lambda: "Script created" in page_text(s))
    wait_until(f"the new script {name!r} selected", lambda: s.execute(
        "const h = document.querySelector('header h2'); return !!h && h.innerText === arguments[0];", name))


def start_selected(s):
    s.click("//header//button[@aria-label='Start script' and not(@disabled)]", "the header's Start button")
    wait_until("the script running", lambda: s.execute(
        "const d = document.querySelector('[data-testid=script-status]');"
        "return !!d && d.getAttribute('data-running') === 'true';"))


def output_lines(s):
    """The lines of the output pane (its editor above shows the body too), or None without it."""
    return s.execute(
        "const pane = document.querySelector('[data-testid=script-output]');"
        "if (!pane || !pane.offsetParent) return null;"
        "return [...pane.querySelectorAll('[data-testid=script-output-line]')].map((e) => e.innerText.trim());")


def open_panel_tab(s, tab):
    """Clicks a tab of the script's panel until it shows (a busy page may miss an early click)."""
    xpath = f"//*[@data-testid='script-ui']//button[@role='tab' and normalize-space()='{tab}']"

    def shown():
        s.click(xpath, f"the tab {tab}", timeout=30)
        return s.execute(
            "const [xpath] = arguments;"
            "const el = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
            "  .singleNodeValue;"
            "return !!el && el.getAttribute('aria-selected') === 'true';", xpath)
    wait_until(f"the tab {tab} shown", shown, timeout=30, interval=0.5)


def switch_state(s, label):
    return s.execute(
        "const [label] = arguments;"
        "const l = [...document.querySelectorAll('[data-testid=script-ui] label')]"
        "  .find((e) => e.innerText.trim() === label);"
        "const el = l && document.getElementById(l.htmlFor);"
        "return el ? el.getAttribute('aria-checked') : null;", label)


def stored_state(s, script_id):
    """What the core keeps of the script's panel values, through the page's bridge."""
    answer = s.invoke("get_script_ui", {"scriptId": script_id})
    if not answer["ok"]:
        raise Failure(f"get_script_ui answered {answer}")
    return answer["value"]


def state_file(script_id):
    """The state file the core keeps for the script in the application's data folder."""
    for root in {os.environ["XDG_DATA_HOME"], os.environ["HOME"]}:
        for folder, _, files in os.walk(root):
            if os.path.basename(folder) == "script-storage" and f"{script_id}.json" in files:
                with open(os.path.join(folder, f"{script_id}.json")) as f:
                    try:
                        return json.load(f)
                    except json.JSONDecodeError:
                        return None
    return None


# ---------------------------------------------------------------------------- tests


def test_scripts_page_a_hotkey_script_logs_into_its_output_when_its_hotkey_is_pressed(s, ctx):
    token = signed_in(s)
    name = "Hotkey demo"
    create_script(s, name, "hotkey")
    record = wait_until("the service to hold the script", lambda: service_script(token, name))
    if 'Hotkey.Register("Ctrl+Shift+H"' not in (record.get("body") or "") or "\r\n" not in record["body"]:
        raise Failure(f"the service holds the body {record.get('body')!r}")
    start_selected(s)
    wait_until("the service to hold enabled", lambda: (service_script(token, name) or {}).get("enabled") is True)
    s.click("//button[@role='tab' and normalize-space()='Editor']", "the Editor tab")
    wait_until("the output pane", lambda: output_lines(s) is not None)
    if any("Hotkey pressed!" in line for line in output_lines(s)):
        raise Failure(f"the output shows the hotkey's line before the key was pressed: {output_lines(s)}")
    # "Running" comes before the script's first statement has registered its hotkey, and a
    # press before that reaches no handler: on a busy machine it is pressed again.
    def logged():
        return [line for line in output_lines(s) or [] if line.endswith("Hotkey pressed!")]

    presses = 0
    lines = []
    with User() as user:
        while not lines and presses < 4:
            user.keys("ctrl+shift+h")
            presses += 1
            try:
                lines = wait_until("the hotkey's log line in the output", logged, timeout=60)
            except Failure:
                if presses == 4:
                    raise
    if len(lines) > presses:
        raise Failure(f"{presses} presses logged {lines}")
    # Stopping stores it too.
    s.click("//header//button[@aria-label='Stop script' and not(@disabled)]", "the header's Stop button")
    wait_until("the service to hold enabled false", lambda: (service_script(token, name) or {}).get("enabled") is False)


def test_scripts_page_a_panel_switch_is_stored_reaches_the_service_and_survives_a_restart(s, ctx):
    token = signed_in(s)
    name = "Panel demo"
    label = "Enable Script"
    create_script(s, name, "ui")
    script_id = wait_until("the service to hold the script", lambda: service_script(token, name))["id"]
    start_selected(s)
    wait_until("the script's controls", lambda: "Script Controls" in page_text(s) and switch_state(s, label))
    for tab in ("Macro Tools", "Data"):
        open_panel_tab(s, tab)
    wait_until("the data grid's rows", lambda: "Task 1" in page_text(s) and "Task 2" in page_text(s), timeout=30)
    open_panel_tab(s, "Inputs")
    if switch_state(s, label) != "false":
        raise Failure(f"the switch {label!r} starts {switch_state(s, label)}")

    s.click(f"//*[@data-testid='script-ui']//button[@role='switch' and @id=//label[normalize-space()='{label}']/@for]",
            f"the switch {label!r}")
    wait_until("the core's tree to show the switch on", lambda: switch_state(s, label) == "true")
    wait_until("the core's state file to hold the switch",
               lambda: json.dumps(state_file(script_id) or {}).find('"opt_enabled": true') >= 0)
    wait_until("the service to hold the switch in the script's state", lambda: (
        (service_script(token, name) or {}).get("state") or {}).get("opt_enabled") is True, timeout=20)

    s = ctx.restart(s)
    # The kept token signs in again and starts the enabled script with its stored state.
    wait_until("the signed-in page after the restart", lambda: route(s).startswith("#/macros"), timeout=30)
    open_scripts(s, f"?select={script_id}")
    wait_until(f"the script {name!r} selected", lambda: s.execute(
        "const h = document.querySelector('header h2'); return !!h && h.innerText === arguments[0];", name))
    wait_until("the switch on after the restart", lambda: switch_state(s, label) == "true", timeout=20)
    tree = json.dumps(stored_state(s, script_id))
    s.invoke("stop_all_scripts")
    if '"checked": true' not in tree:
        raise Failure(f"the core's panel after the restart: {tree}")


TESTS = [
    test_scripts_page_a_hotkey_script_logs_into_its_output_when_its_hotkey_is_pressed,
    test_scripts_page_a_panel_switch_is_stored_reaches_the_service_and_survives_a_restart,
]
