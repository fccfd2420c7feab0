#include "hooks/window_tracker.h"

#include <array>
#include <string>

#include "hooks/channels.h"
#include "platform/error.h"
#include "platform/processes.h"
#include "platform/threads.h"
#include "platform/utf16.h"
#include "platform/windows.h"
#include "shell/log.h"

namespace vornic::hooks {

namespace {
constexpr const char* kWindowTrackerLog = "vornic::hooks::window_tracker";
}  // namespace

std::atomic<std::uint32_t> WINDOW_TRACKER_THREAD_ID{0};

Status start_window_tracker() {
  // Before the thread exists, so the first foreground change is not dropped.
  create_focus_channel();
  platform::ThreadOptions options;
  options.name = "window-tracker";
  auto thread = platform::threads().spawn(std::move(options), run_window_tracker);
  if (!thread) return err("Failed to spawn window tracker thread: " + thread.error());
  thread->detach();
  return {};
}

void run_window_tracker() {
  auto& threads = platform::threads();
  auto& windows = platform::windows();
  WINDOW_TRACKER_THREAD_ID.store(threads.current_thread_id());
  auto hook = windows.set_win_event_hook(platform::EVENT_SYSTEM_FOREGROUND, platform::EVENT_SYSTEM_MINIMIZEEND,
                                         on_foreground_event, 0, 0, platform::WINEVENT_OUTOFCONTEXT);
  if (hook == 0) {
    log::error(kWindowTrackerLog, "Failed to set win event hook");
    WINDOW_TRACKER_THREAD_ID.store(0);
    return;
  }
  log::info(kWindowTrackerLog, "Window tracker hook installed");
  platform::Message message;
  // Only a positive result is a message; -1 (an error) would otherwise spin.
  while (threads.get_message(message) > 0) {
    threads.translate_message(message);
    threads.dispatch_message(message);
  }
  windows.unhook_win_event(hook);
  WINDOW_TRACKER_THREAD_ID.store(0);
  log::info(kWindowTrackerLog, "Window tracker hook removed");
}

void on_foreground_event(platform::HookHandle, std::uint32_t event, platform::WindowHandle window, std::int32_t,
                         std::int32_t, platform::ThreadId, std::uint32_t) {
  if (event != platform::EVENT_SYSTEM_FOREGROUND && event != platform::EVENT_SYSTEM_MINIMIZEEND) return;
  platform::ProcessId pid = 0;
  platform::windows().get_window_thread_process_id(window, &pid);
  if (pid == 0) {
    // A window whose program cannot be found (an X client over the network, say): no
    // program's profile is for it, so the default one serves it, not the last program's.
    if (window && focus_channel_created()) (void)send_focus(std::string());
    return;
  }
  auto& processes = platform::processes();
  auto process = processes.open_process(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
  // Some failures answer the invalid-handle value rather than 0.
  if (process == 0 || process == platform::kInvalidHandleValue) return;
  std::array<char16_t, platform::kMaxPath> buffer{};
  std::uint32_t size = platform::kMaxPath;
  bool read = processes.query_full_process_image_name(process, platform::PROCESS_NAME_WIN32, buffer, &size);
  (void)processes.close_handle(process);
  if (!read || size == 0) return;
  if (size > buffer.size()) size = static_cast<std::uint32_t>(buffer.size());
  std::string path = platform::utf16_to_utf8(std::u16string_view(buffer.data(), size));
  if (path.find("Explorer.EXE") != std::string::npos) return;
  if (focus_channel_created()) (void)send_focus(std::move(path));
}

}  // namespace vornic::hooks
