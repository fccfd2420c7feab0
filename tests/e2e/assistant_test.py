"""End-to-end script assistant: the real window, the real local service and a stand-in model
speaking the chat-completions protocol. Asked for a change, the model reads the script with
get_full_script, then asks for apply_script_edit; with auto-apply off the edit waits for the
user, and Apply puts it in the editor. A line edit (apply_workspace_edit) with auto-apply off
shows as a suggested edit in the bar above the chat, and Accept keeps it in the editor. Stop
while the model's run of the script waits for the user ends the turn: the run and the edit
queued after it never happen. A pending edit is guarded: Revert and New chat ask first. A
stream the model cuts short is reported as cut, not shown as an answer.

Run by app_test.py, after the scripts tests: the page sits behind the sign-in.
"""

import json
import os
import urllib.request

from e2e_support import Failure, wait_until
from scripts_test import create_script, signed_in
from signin_test import page_text

NAME = "Assistant demo"
BAR_NAME = "Assistant bar demo"
PANEL = "//section[@aria-label='Assistant']"


def model():
    url = os.environ.get("QV_E2E_MODEL")
    if not url:
        raise Failure("the stand-in model did not start (model.log)")
    return url.removesuffix("/v1")


def model_call(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"{model()}{path}", data=data, method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as res:
        text = res.read().decode()
    return json.loads(text) if text else None


def editor_text(s):
    return s.execute(
        "const v = document.querySelector('.monaco-editor .view-lines');"
        "return v ? v.innerText.replace(/\\u00a0/g, ' ') : '';")


AUTO_APPLY = (
    "const label = [...document.querySelectorAll('section[aria-label=Assistant] label')]"
    ".find((l) => l.textContent.includes('Auto-apply script edits'));"
    "const sw = label && label.querySelector('button[role=switch]');"
    "return sw ? sw.getAttribute('aria-checked') : null;")


SETTINGS = f"{PANEL}//button[@aria-label='Assistant settings']"


def auto_apply_off(s):
    """Turns the assistant's auto-apply off; it stays off for the rest of the run."""
    s.click(SETTINGS, "the assistant's settings")
    wait_until("the auto-apply switch", lambda: s.execute(AUTO_APPLY) is not None)
    if s.execute(AUTO_APPLY) == "true":
        s.click(f"{PANEL}//label[contains(., 'Auto-apply script edits')]//button[@role='switch']", "the auto-apply switch")
    wait_until("auto-apply off", lambda: s.execute(AUTO_APPLY) == "false")
    s.click(SETTINGS, "the assistant's settings, to close them")
    wait_until("the settings closed", lambda: s.execute(AUTO_APPLY) is None)


def open_new_script_in_editor(s, name):
    create_script(s, name, "hotkey")
    s.click("//button[@role='tab' and normalize-space()='Editor']", "the Editor tab")
    wait_until("the template's line in the editor", lambda: 'Console.Log("Hotkey pressed!");' in editor_text(s))


def ask(s, text):
    s.type_into(f"{PANEL}//textarea", text, "the assistant's input")
    s.click(f"{PANEL}//button[@aria-label='Send' and not(@disabled)]", "the Send button")


def test_the_assistant_reads_the_script_and_its_edit_is_applied_in_the_editor(s, ctx):
    signed_in(s)
    seen_before = len(model_call("GET", "/__requests"))
    model_call("POST", "/__script", [
        {"toolCalls": [{"id": "call_read", "name": "get_full_script", "arguments": {}}]},
        {"toolCalls": [{"id": "call_edit", "name": "apply_script_edit",
                        "arguments": {"old_text": "Hotkey pressed!", "new_text": "Pressed, says the assistant"}}]},
        {"text": "Done: the log line now says **Pressed, says the assistant**."},
    ])
    open_new_script_in_editor(s, NAME)

    # Auto-apply off: the assistant's edits wait for the user.
    auto_apply_off(s)

    ask(s, "Make it greet from the assistant")
    wait_until('the dialog "Apply AI script edit?"', lambda: "Apply AI script edit?" in page_text(s), timeout=30)
    if "Pressed, says the assistant" in editor_text(s):
        raise Failure("the edit reached the editor before the user applied it")
    s.click("//*[@role='dialog']//button[normalize-space()='Apply']", "the dialog's Apply")
    wait_until("the model's last answer", lambda: "the log line now says" in page_text(s), timeout=30)
    wait_until("the edit in the editor", lambda: 'Console.Log("Pressed, says the assistant");' in editor_text(s))

    requests = model_call("GET", "/__requests")[seen_before:]
    if len(requests) != 3:
        raise Failure(f"the model was asked {len(requests)} times, not 3")
    tools = [m for m in requests[1]["messages"] if m["role"] == "tool"]
    if not tools or tools[-1]["tool_call_id"] != "call_read" or "Hotkey pressed!" not in tools[-1]["content"]:
        raise Failure(f"the script did not go back to the model as the result of call_read: {tools}")
    last = [m for m in requests[2]["messages"] if m["role"] == "tool"][-1]
    if last["tool_call_id"] != "call_edit":
        raise Failure(f"the edit's result answered {last['tool_call_id']}")


def test_the_assistants_line_edit_waits_in_the_suggested_edits_bar_and_accept_keeps_it(s, ctx):
    signed_in(s)
    seen_before = len(model_call("GET", "/__requests"))
    new_line = '  Console.Log("Greeted from the bar");'
    model_call("POST", "/__script", [
        {"toolCalls": [{"id": "call_read", "name": "get_full_script", "arguments": {}}]},
        # Line 4 of the hotkey template is its Console.Log line.
        {"toolCalls": [{"id": "call_lines", "name": "apply_workspace_edit", "arguments": {"edits": [
            {"start_line": 4, "start_column": 1, "end_line": 4, "end_column": 99,
             "new_text": new_line, "intent": "Greet from the bar"}]}}]},
        {"text": "I changed the log line; accept it in the bar if you like it."},
    ])
    open_new_script_in_editor(s, BAR_NAME)
    auto_apply_off(s)
    ask(s, "Make it greet from the bar")

    bar = "//*[@data-testid='pending-edit-bar']"
    wait_until("the suggested-edits bar", lambda: "Suggested edits" in page_text(s), timeout=30)
    wait_until("one pending edit", lambda: s.execute(
        "const b = document.querySelector('[data-testid=pending-edit-summary]');"
        "return b ? b.textContent : '';") == "1 pending", timeout=15)
    wait_until("the model's last answer", lambda: "accept it in the bar" in page_text(s), timeout=30)
    # The edit is in the buffer already, the old line shown above it with its own Accept and Reject.
    if new_line not in editor_text(s):
        raise Failure(f"the suggested edit is not in the editor: {editor_text(s)!r}")
    zones = s.execute("const z = document.querySelector('.monaco-editor .view-zones');"
                      "return z ? z.innerText.replace(/\\u00a0/g, ' ') : '';")
    if "Hotkey pressed!" not in zones:
        raise Failure(f"the old line is not shown beside the suggested edit: {zones!r}")

    s.click(f"{bar}//button[normalize-space()='Accept']", "the bar's Accept")
    wait_until("the bar gone", lambda: s.execute(
        "return document.querySelector('[data-testid=pending-edit-bar]') === null;"))
    wait_until("the edit kept in the editor", lambda: new_line in editor_text(s))
    if "Hotkey pressed!" in editor_text(s):
        raise Failure("the old line came back after Accept")

    requests = model_call("GET", "/__requests")[seen_before:]
    if len(requests) != 3:
        raise Failure(f"the model was asked {len(requests)} times, not 3")
    last = [m for m in requests[2]["messages"] if m["role"] == "tool"][-1]
    if last["tool_call_id"] != "call_lines" or not last["content"].startswith("Success: applied 1 edit."):
        raise Failure(f"the line edit's result went back as {last}")


def requests_since(seen):
    return model_call("GET", "/__requests")[seen:]


def input_enabled(s):
    return s.execute("const t = document.querySelector('section[aria-label=Assistant] textarea');"
                     "return !!t && !t.disabled;")


def test_stop_while_the_models_run_waits_ends_the_turn_and_runs_nothing_queued(s, ctx):
    signed_in(s)
    seen = len(model_call("GET", "/__requests"))
    model_call("POST", "/__script", [
        {"toolCalls": [
            {"id": "call_run", "name": "run_script", "arguments": {}},
            {"id": "call_after", "name": "apply_script_edit",
             "arguments": {"old_text": "Hotkey pressed!", "new_text": "Changed after Stop"}},
        ]},
    ])
    open_new_script_in_editor(s, "Assistant stop demo")
    ask(s, "Run it, then change it")
    # The run waits for the user's word in the chat, whatever auto-apply says.
    wait_until("the run question", lambda: s.execute(
        "return !!document.querySelector('[data-testid=run-question]');"), timeout=30)
    s.click(f"{PANEL}//button[@aria-label='Stop']", "the Stop button")
    wait_until("the question gone and the input back", lambda: input_enabled(s) and s.execute(
        "return !document.querySelector('[data-testid=run-question]');"))
    status = s.execute("const d = document.querySelector('[data-testid=script-status]');"
                       "return d ? d.innerText : '';")
    if "Running" in status:
        raise Failure(f"the script was started after Stop: {status!r}")
    if "Changed after Stop" in editor_text(s):
        raise Failure("the edit queued after the stopped run changed the editor")
    if len(requests_since(seen)) != 1:
        raise Failure(f"the model was asked {len(requests_since(seen))} times after Stop, not once")


def open_script_by_name(s, name):
    s.click(f"//button[.//span[normalize-space()='{name}']]", f"the script {name!r} in the list")
    wait_until(f"the script {name!r} selected", lambda: s.execute(
        "const h = document.querySelector('header h2'); return !!h && h.innerText === arguments[0];", name))


def dialog_text(s):
    return s.execute("const d = document.querySelector('[role=dialog]'); return d ? d.innerText : '';")


def test_a_pending_edit_is_guarded_by_revert_and_new_chat(s, ctx):
    signed_in(s)
    name = "Assistant guard demo"
    line_edit = {"toolCalls": [{"id": "call_lines", "name": "apply_workspace_edit", "arguments": {"edits": [
        {"start_line": 4, "start_column": 1, "end_line": 4, "end_column": 99,
         "new_text": '  Console.Log("Guarded");', "intent": "Guard me"}]}}]}
    model_call("POST", "/__script", [line_edit, {"text": "Suggested; see the bar."}])
    open_new_script_in_editor(s, name)
    auto_apply_off(s)
    ask(s, "Guard this line")
    wait_until("one pending edit", lambda: s.execute(
        "const b = document.querySelector('[data-testid=pending-edit-summary]');"
        "return b ? b.textContent : '';") == "1 pending", timeout=30)
    wait_until("the model's answer", lambda: "Suggested; see the bar." in page_text(s), timeout=30)

    # Opened again, the chat comes from the service with the message's snapshot, and the
    # stored batch comes back with it.
    create_script(s, "Assistant guard other", "hotkey")
    open_script_by_name(s, name)
    s.click("//button[@role='tab' and normalize-space()='Editor']", "the Editor tab")
    wait_until("the batch restored", lambda: "Suggested edits" in page_text(s), timeout=60)
    revert = f"{PANEL}//button[@aria-label='Revert script to this point and re-edit this message']"
    s.click(revert, "the Revert button")
    wait_until('the dialog "Discard Pending AI Edits?"', lambda: "Discard Pending AI Edits?" in dialog_text(s))
    if "You have 1 pending AI edit that will be discarded when you revert." not in dialog_text(s):
        raise Failure(f"the revert dialog says {dialog_text(s)!r}")
    s.click("//*[@role='dialog']//button[normalize-space()='Cancel']", "Cancel")
    wait_until("the dialog closed", lambda: dialog_text(s) == "")
    if 'Console.Log("Guarded");' not in editor_text(s):
        raise Failure("Cancel changed the editor")
    s.click(revert, "the Revert button")
    s.click("//*[@role='dialog']//button[normalize-space()='Revert Anyway']", "Revert Anyway")
    wait_until("the editor back at the message's snapshot", lambda: 'Console.Log("Hotkey pressed!");' in editor_text(s))
    wait_until("the bar gone", lambda: "Suggested edits" not in page_text(s))

    # The message is back in the input: sent again, it makes a new pending edit.
    model_call("POST", "/__script", [line_edit, {"text": "Suggested again."}])
    s.click(f"{PANEL}//button[@aria-label='Send' and not(@disabled)]", "the Send button")
    wait_until("the model's second answer", lambda: "Suggested again." in page_text(s), timeout=30)
    s.click(f"{PANEL}//button[@aria-label='New chat']", "the New chat button")
    wait_until('the dialog "Pending AI Edits"', lambda: "Pending AI Edits" in dialog_text(s))
    if "You have 1 pending AI edit. What would you like to do before switching?" not in dialog_text(s):
        raise Failure(f"the guard says {dialog_text(s)!r}")
    s.click("//*[@role='dialog']//button[normalize-space()='Stay Here']", "Stay Here")
    wait_until("the dialog closed", lambda: dialog_text(s) == "")
    if "Suggested again." not in page_text(s):
        raise Failure("Stay Here left the chat")
    s.click(f"{PANEL}//button[@aria-label='New chat']", "the New chat button")
    s.click("//*[@role='dialog']//button[normalize-space()='Discard Edits']", "Discard Edits")
    wait_until("a new, empty chat", lambda: "Ask for help with Quorvanel scripts." in page_text(s))
    wait_until("the edit taken back", lambda: 'Console.Log("Hotkey pressed!");' in editor_text(s))


def test_a_stream_the_model_cuts_short_is_reported_as_cut(s, ctx):
    signed_in(s)
    model_call("POST", "/__script", [{"text": "The loop never", "cut": True}])
    open_new_script_in_editor(s, "Assistant cut demo")
    ask(s, "Explain the loop")
    wait_until("the cut reported", lambda: "cut off before the model finished" in page_text(s), timeout=30)
    wait_until("the input back", lambda: input_enabled(s))
    answers = s.execute("return [...document.querySelectorAll('section[aria-label=Assistant] [data-testid=assistant-messages]')]"
                        ".map((e) => e.innerText).join(' ');")
    if "The loop never" in answers:
        raise Failure("half an answer was shown as the model's answer")


TESTS = [
    test_the_assistant_reads_the_script_and_its_edit_is_applied_in_the_editor,
    test_the_assistants_line_edit_waits_in_the_suggested_edits_bar_and_accept_keeps_it,
    test_stop_while_the_models_run_waits_ends_the_turn_and_runs_nothing_queued,
    test_a_pending_edit_is_guarded_by_revert_and_new_chat,
    test_a_stream_the_model_cuts_short_is_reported_as_cut,
]
