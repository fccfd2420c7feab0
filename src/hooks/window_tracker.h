// The window tracker: a thread of its own, "window-tracker", that follows the foreground
// program through a window-event hook and sends its full image path on the focus channel.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/result.h"
#include "platform/types.h"

namespace vornic::hooks {

// The tracker thread's id while its message loop may run, 0 otherwise. Written only by
// that thread; read by the shutdown to post it WM_QUIT.
extern std::atomic<std::uint32_t> WINDOW_TRACKER_THREAD_ID;

// Creates the focus channel and starts the detached thread "window-tracker".
Status start_window_tracker();

// The thread's body: installs the hook, runs the message loop until WM_QUIT, unhooks.
void run_window_tracker();

// The window-event callback: for a foreground change or the end of a minimize, sends the
// owning program's image path (paths containing "Explorer.EXE" are dropped).
void on_foreground_event(platform::HookHandle hook, std::uint32_t event, platform::WindowHandle window,
                         std::int32_t object_id, std::int32_t child_id, platform::ThreadId event_thread,
                         std::uint32_t time);

}  // namespace vornic::hooks
