"""End-to-end marketplace: one user publishes a script of theirs from the scripts page; another
user finds it by searching the marketplace, imports it, and runs the imported script in the
real core, whose output shows the script's own line.

Run by app_test.py, after the sign-in tests: the pages sit behind the sign-in.
"""

import json
import time
import urllib.error
import urllib.request

import signin_test
from e2e_support import Failure, wait_until
from scripts_test import open_scripts, output_lines, start_selected
from signin_test import page_text, route

PUBLISHER = "publisher@example.test"
IMPORTER = "importer@example.test"


def call(method, path, token, body=None):
    """A JSON call of the run's service as the given user: (status, answer)."""
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"{signin_test.service()}{path}", data=data, method=method)
    req.add_header("Authorization", f"Bearer {token}")
    if data is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=20) as resp:
            text = resp.read().decode()
            return resp.status, json.loads(text) if text else None
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def select_script(s, script_id, name):
    open_scripts(s, f"?select={script_id}")
    wait_until(f"the script {name!r} selected", lambda: s.execute(
        "const h = document.querySelector('header h2'); return !!h && h.innerText === arguments[0];", name))


def note_toasts(s):
    """Keeps the text of every toast the page shows from now on: they leave after seconds."""
    s.execute(
        "window.__e2eToasts = [];"
        "new MutationObserver(() => {"
        "  for (const t of document.querySelectorAll('[data-sonner-toast]'))"
        "    if (!window.__e2eToasts.includes(t.innerText)) window.__e2eToasts.push(t.innerText);"
        "}).observe(document.body, {childList: true, subtree: true, characterData: true});"
        "return true;")


def toast_seen(s, text):
    """Waits for the toast; a timeout names the toasts the page showed instead."""
    try:
        wait_until(f"the toast {text!r}", lambda: text in page_text(s), timeout=20)
    except Failure:
        toasts = s.execute("return window.__e2eToasts || [];")
        raise Failure(f"no toast {text!r}; the page showed the toasts {toasts}") from None


def fill(s, label, text):
    """Types into the dialog's field whose accessible name is `label`."""
    s.type_into(f"//*[@role='dialog']//*[(self::input or self::textarea) and @aria-label='{label}']",
                text, f"the field {label!r}")


def test_marketplace_a_published_script_is_found_imported_and_run_by_another_user(s, ctx):
    # A name of this run alone, so the search finds this listing and no other.
    name = f"Greeter {int(time.time() * 1000) % 1_000_000}"
    line = f"hello from {name}"

    # --- the publisher: a script of theirs, published from its page
    token = signin_test.sign_in(s, email=PUBLISHER)
    # A hotkey keeps the script running after its first line, as a user's script would.
    body = f'Console.Log("{line}");\r\nHotkey.Register("Ctrl+Shift+M", () => Console.Log("pressed"));'
    status, made = call("POST", "/scripts", token, {"name": name, "body": body})
    if status != 201 and status != 200:
        raise Failure(f"POST /scripts answered {status} {made}")
    select_script(s, made["id"], name)
    note_toasts(s)
    s.click("//header//button[@aria-label='Publish to Marketplace']", "the header's publish button")
    s.element("//*[@role='dialog']//h2[normalize-space()='Publish to Marketplace']", "the publish dialog")
    # The title starts as the script's name.
    wait_until("the title prefilled with the script's name", lambda: s.execute(
        "const i = document.querySelector(\"[role=dialog] input[aria-label='Title']\");"
        "return !!i && i.value === arguments[0];", name))
    fill(s, "Card blurb", "Says hello once when started.")
    fill(s, "Full description", "## What it does\n\nLogs **one** line.")
    s.click("//*[@role='dialog']//button[normalize-space()='Publish' and not(@disabled)]", "Publish")
    toast_seen(s, "Script published to marketplace")
    item_id = wait_until("the script to name its listing", lambda: (
        call("GET", f"/scripts/{made['id']}", token)[1] or {}).get("published_marketplace_item_id"))
    # The header now offers the listing's menu instead of publishing again.
    s.element("//header//button[normalize-space()='Marketplace']", "the header's marketplace menu")

    # --- another user: search, open, import, run
    other = signin_test.sign_in(s, email=IMPORTER)
    s.execute("location.hash = '#/marketplace'; return true;")
    search = "//input[@aria-label='Search scripts...']"
    # The page is loaded on first use: a busy machine takes a while.
    s.element(search, "the marketplace search", timeout=45)
    s.type_into(search, name, "the marketplace search")
    # The search commits after a pause and writes itself into the grid's address: the card
    # is then the one the search found.
    wait_until("the search in the grid's address", lambda: route(s).startswith("#/marketplace?search="))
    card = f"//a[@data-testid='marketplace-card'][.//h3[normalize-space()='{name}']]"
    s.click(card, f"the card of {name!r}", timeout=20)
    wait_until("the item page", lambda: route(s) == f"#/marketplace/{item_id}")
    wait_until("the item's description", lambda: "Logs one line." in page_text(s))
    note_toasts(s)
    s.click_button("Import latest version", timeout=20)
    toast_seen(s, "Script imported successfully.")
    wait_until("the imported script selected", lambda: s.execute(
        "const h = document.querySelector('header h2'); return !!h && h.innerText === arguments[0];", name),
        timeout=20)

    status, scripts = call("GET", "/scripts", other)
    imported = [x for x in scripts or [] if x.get("imported_marketplace_item_id") == item_id]
    if status != 200 or len(imported) != 1 or imported[0].get("imported_marketplace_version") != "1.0.0":
        raise Failure(f"the importer's scripts: {status} {scripts}")
    if "Imported from the marketplace" not in page_text(s):
        raise Failure("the imported script's overview does not say where it came from")

    note_toasts(s)
    try:
        start_selected(s)
    except Failure as e:
        raise Failure(f"{e}; the page showed the toasts {s.execute('return window.__e2eToasts;')}") from None
    s.click("//button[@role='tab' and normalize-space()='Editor']", "the Editor tab")
    wait_until("the script's line in its output",
               lambda: [x for x in output_lines(s) or [] if x.endswith(line)], timeout=20)
    if (imported[0].get("body") or "") != body:
        raise Failure(f"the imported script's body is {imported[0].get('body')!r}")
    s.invoke("stop_all_scripts")

    status, listing = call("GET", f"/marketplace/items/{item_id}", other)
    if status != 200 or listing.get("downloads") != 1:
        raise Failure(f"the listing after one import: {status} {listing}")


def test_marketplace_an_update_that_wipes_the_state_resets_the_cores_file_and_restarts(s, ctx):
    # Version 1 keeps a value; version 2 reads it (it must start from nothing) and keeps its own.
    from scripts_test import state_file
    name = f"Counter {int(time.time() * 1000) % 1_000_000}"
    keep = 'Hotkey.Register("Ctrl+Shift+U", () => Console.Log("pressed"));'
    v1 = f'Storage.SetString("mode", "old");\r\nConsole.Log("v1 ready");\r\n{keep}'
    v2 = (f'Console.Log("v2 sees mode " + Storage.GetString("mode"));\r\n'
          f'Storage.SetString("v2", "yes");\r\n{keep}')

    publisher = signin_test.sign_in(s, email=PUBLISHER)
    status, made = call("POST", "/scripts", publisher, {"name": name, "body": v1})
    if status not in (200, 201):
        raise Failure(f"POST /scripts answered {status} {made}")
    status, listing = call("POST", f"/scripts/{made['id']}/publish", publisher, {
        "title": name, "card_description": "Counts.", "description": "Keeps a mode.",
        "categories": [], "tags": []})
    if status != 201:
        raise Failure(f"publishing answered {status} {listing}")
    item_id = listing["id"]

    # --- the importer runs version 1 in the real core, which stores its value
    importer = signin_test.sign_in(s, email=IMPORTER)
    status, imported = call("POST", f"/marketplace/items/{item_id}/import", importer, {})
    if status != 201:
        raise Failure(f"importing answered {status} {imported}")
    script_id = imported["id"]
    select_script(s, script_id, name)
    start_selected(s)
    wait_until("the core's state file to hold version 1's value",
               lambda: (state_file(script_id) or {}).get("mode") == "old", timeout=30)
    wait_until("the service to hold version 1's value", lambda: (
        (call("GET", f"/scripts/{script_id}", importer)[1] or {}).get("state") or {}).get("mode") == "old",
        timeout=30)

    # --- the publisher pushes version 2, which reads the state differently
    status, changed = call("PATCH", f"/scripts/{made['id']}", publisher, {"id": made["id"], "body": v2})
    if status != 200:
        raise Failure(f"PATCH of the published script answered {status} {changed}")
    status, pushed = call("POST", f"/scripts/{made['id']}/update-marketplace-item", publisher,
                          {"version": "2.0.0", "requires_state_wipe": True})
    if status != 201:
        raise Failure(f"pushing 2.0.0 answered {status} {pushed}")

    # --- the importer updates from the script's overview, in the window
    # A fresh page reads the item anew; the kept sign-in brings the user back.
    s.load()
    wait_until("the signed-in page", lambda: route(s) not in ("", "#/login"), timeout=60)
    select_script(s, script_id, name)
    note_toasts(s)
    s.click("//*[@data-testid='script-marketplace']//button[normalize-space()='Update' and not(@disabled)]",
            "the overview's Update button", timeout=30)
    s.click("//*[@role='dialog']//button[normalize-space()='Update anyway']", "Update anyway")
    toast_seen(s, "Updated to v2.0.0")

    # The running script took the new body and found no old value; the core's file holds only
    # what version 2 stored, and so does the service once the upload went.
    s.click("//button[@role='tab' and normalize-space()='Editor']", "the Editor tab")
    wait_until("version 2's line in the output",
               lambda: [x for x in output_lines(s) or [] if x.endswith("v2 sees mode null")], timeout=30)
    wait_until("the core's state file to hold only version 2's value",
               lambda: state_file(script_id) == {"v2": "yes"}, timeout=30)
    wait_until("the service to hold only version 2's value", lambda: (
        call("GET", f"/scripts/{script_id}", importer)[1] or {}).get("state") == {"v2": "yes"}, timeout=30)
    s.invoke("stop_all_scripts")


TESTS = [
    test_marketplace_a_published_script_is_found_imported_and_run_by_another_user,
    test_marketplace_an_update_that_wipes_the_state_resets_the_cores_file_and_restarts,
]
