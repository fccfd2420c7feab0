#include "core/foreground.h"

#include "platform/threads.h"
#include "platform/windows.h"

namespace vornic::core {

void force_foreground_native(platform::WindowHandle window) {
  auto& windows = platform::windows();
  const platform::WindowHandle front = windows.get_foreground_window();
  const platform::ThreadId front_thread = windows.get_window_thread_process_id(front, nullptr);
  const platform::ThreadId current = platform::threads().current_thread_id();
  if (front_thread != 0 && front_thread != current) {
    (void)windows.attach_thread_input(front_thread, current, true);
    (void)windows.show_window(window, platform::SW_RESTORE);
    (void)windows.bring_window_to_top(window);
    (void)windows.set_foreground_window(window);
    (void)windows.attach_thread_input(front_thread, current, false);
  } else {
    (void)windows.show_window(window, platform::SW_RESTORE);
    (void)windows.set_foreground_window(window);
  }
}

void force_foreground(const shell::Window& window, platform::WindowHandle native) {
  force_foreground_native(native);
  // The shell's own view of the window follows: shown, out of the minimised or maximised
  // state, focused. Errors are ignored as the platform calls' results are.
  (void)window.restore();
  (void)window.set_focus();
}

Status force_foreground(const shell::Window& window) {
  auto handle = window.native_handle();
  if (!handle) return err(std::move(handle).error());
  force_foreground(window, platform::WindowHandle{*handle});
  return {};
}

}  // namespace vornic::core
