#include "hooks/input_manager.h"

#include <string>

#include "hooks/input_blocker.h"
#include "platform/error.h"
#include "platform/processes.h"
#include "platform/thread_priority.h"
#include "platform/threads.h"
#include "shell/log.h"

namespace vornic::hooks {

namespace pf = platform;

namespace {

constexpr std::string_view kInputManagerLog = "vornic::hooks::input_blocker";

}  // namespace

void run_input_hooks() {
  INPUT_HOOK_THREAD_ID.store(pf::threads().current_thread_id());
  pf::raise_input_thread_priority("input-hooks");
  // The procedures never wait and keep nothing of this thread's: a backend that reads the
  // input on a thread of its own runs them there, and a key waits for no thread to wake.
  const pf::HookHandle keyboard = pf::input().set_keyboard_hook(keyboard_hook_proc, pf::HookRuns::kWhereInputIsRead);
  if (keyboard == 0) {
    const std::string reason = pf::error_text(pf::last_error());
    // No thread id may outlive the thread: a quit posted to a reused id would reach a stranger.
    INPUT_HOOK_THREAD_ID.store(0);
    log::error(kInputManagerLog, "Failed to set WH_KEYBOARD_LL hook: {}", reason);
    return;
  }
  KEYBOARD_HOOK.store(keyboard);
  const pf::HookHandle mouse = pf::input().set_mouse_hook(mouse_hook_proc, pf::HookRuns::kWhereInputIsRead);
  if (mouse == 0) {
    const std::string reason = pf::error_text(pf::last_error());
    (void)pf::input().unhook(keyboard);
    KEYBOARD_HOOK.store(0);
    INPUT_HOOK_THREAD_ID.store(0);
    log::error(kInputManagerLog, "Failed to set WH_MOUSE_LL hook: {}", reason);
    return;
  }
  MOUSE_HOOK.store(mouse);
  log::info(kInputManagerLog, "Input hooks installed");

  pf::Message message;
  while (pf::threads().get_message(message) > 0) {
    pf::threads().translate_message(message);
    pf::threads().dispatch_message(message);
  }

  (void)pf::input().unhook(keyboard);
  (void)pf::input().unhook(mouse);
  KEYBOARD_HOOK.store(0);
  MOUSE_HOOK.store(0);
  INPUT_HOOK_THREAD_ID.store(0);
  log::info(kInputManagerLog, "Input hooks removed");
}

Status start_input_hooks() {
  init_input_blocker();
  OWN_PROCESS_ID.store(pf::processes().current_process_id());
  auto thread = pf::threads().spawn({"input-hooks", 0}, run_input_hooks);
  if (!thread) return err("Failed to spawn input hook thread: " + thread.error());
  thread->detach();
  return {};
}

}  // namespace vornic::hooks
