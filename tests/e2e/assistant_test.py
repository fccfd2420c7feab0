"""End-to-end script assistant: the real window, the real local service and a stand-in model
speaking the chat-completions protocol. Asked for a change, the model reads the script with
get_full_script, then asks for apply_script_edit; with auto-apply off the edit waits for the
user, and Apply puts it in the editor.

Run by app_test.py, after the scripts tests: the page sits behind the sign-in.
"""

import json
import os
import urllib.request

from e2e_support import Failure, wait_until
from scripts_test import create_script, signed_in
from signin_test import page_text

NAME = "Assistant demo"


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


def test_the_assistant_reads_the_script_and_its_edit_is_applied_in_the_editor(s, ctx):
    signed_in(s)
    seen_before = len(model_call("GET", "/__requests"))
    model_call("POST", "/__script", [
        {"toolCalls": [{"id": "call_read", "name": "get_full_script", "arguments": {}}]},
        {"toolCalls": [{"id": "call_edit", "name": "apply_script_edit",
                        "arguments": {"old_text": "Hotkey pressed!", "new_text": "Pressed, says the assistant"}}]},
        {"text": "Done: the log line now says **Pressed, says the assistant**."},
    ])
    create_script(s, NAME, "hotkey")
    s.click("//button[@role='tab' and normalize-space()='Editor']", "the Editor tab")
    wait_until("the template's line in the editor", lambda: 'Console.Log("Hotkey pressed!");' in editor_text(s))

    # Auto-apply off: the assistant's edits wait for the user.
    s.click("//section[@aria-label='Assistant']//summary[@aria-label='Assistant settings']", "the assistant's settings")
    s.click("//label[contains(., 'Auto-apply script edits')]//button[@role='switch' and @aria-checked='true']", "the auto-apply switch")
    s.execute("document.querySelector('section[aria-label=Assistant] details').open = false; return true;")

    s.type_into("//section[@aria-label='Assistant']//textarea", "Make it greet from the assistant", "the assistant's input")
    s.click("//section[@aria-label='Assistant']//button[@aria-label='Send' and not(@disabled)]", "the Send button")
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


TESTS = [
    test_the_assistant_reads_the_script_and_its_edit_is_applied_in_the_editor,
]
