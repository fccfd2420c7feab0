#include "shell/gtk/own_windows.h"

#include "platform/processes.h"
#include "platform/sim/windows.h"

namespace vornic::shell::gtk {

using namespace vornic::platform;

OwnWindowBridge::OwnWindowBridge(Windows& inner, OwnWindows& own, ThreadId main_thread)
    : inner_(inner), backend_(&own), main_thread_(main_thread) {}

std::optional<std::string> OwnWindowBridge::own(WindowHandle window) const {
  OwnWindows* b = backend_.load();
  return b ? b->label_of(window.value) : std::nullopt;
}

WindowHandle OwnWindowBridge::create_window(const WindowOptions& options) { return inner_.create_window(options); }

bool OwnWindowBridge::destroy_window(WindowHandle window) {
  if (own(window)) return false;  // the shell owns its windows' lives
  return inner_.destroy_window(window);
}

bool OwnWindowBridge::is_window(WindowHandle window) { return own(window) ? true : inner_.is_window(window); }

// Titles, rectangles and positions are the display's to tell: the X11 backend in front
// of this bridge answers them for real windows, the own window's included.
bool OwnWindowBridge::enum_windows(const EnumWindowsProc& proc) { return inner_.enum_windows(proc); }
std::u16string OwnWindowBridge::get_window_text(WindowHandle window) { return inner_.get_window_text(window); }
std::u16string OwnWindowBridge::get_class_name(WindowHandle window) { return inner_.get_class_name(window); }
bool OwnWindowBridge::get_window_rect(WindowHandle window, Rect* rect) { return inner_.get_window_rect(window, rect); }
bool OwnWindowBridge::set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                     std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
  return inner_.set_window_pos(window, insert_after, x, y, cx, cy, flags);
}

WindowHandle OwnWindowBridge::get_foreground_window() {
  // A display that names its active window is the authority: the toolkit's focus flag
  // follows it only once the toolkit has handled its focus events, and a window manager's
  // activation (Alt+Tab, a pager) must count from the moment the manager made it.
  const WindowHandle front = inner_.get_foreground_window();
  if (front && !sim::windows().is_window(front)) return front;
  if (OwnWindows* b = backend_.load())
    if (auto h = b->focused_handle()) return WindowHandle{*h};
  return front;
}

ThreadId OwnWindowBridge::get_window_thread_process_id(WindowHandle window, ProcessId* process) {
  if (own(window)) {
    if (process) *process = processes().current_process_id();
    return main_thread_;
  }
  return inner_.get_window_thread_process_id(window, process);
}

bool OwnWindowBridge::show_window(WindowHandle window, int command) {
  if (auto label = own(window))
    if (OwnWindows* b = backend_.load()) return b->show_command(*label, command);
  return inner_.show_window(window, command);
}

namespace {
template <class F>
std::optional<bool> own_status(OwnWindows* b, const std::optional<std::string>& label, F field) {
  if (!b || !label) return std::nullopt;
  auto s = b->window_status(*label);
  if (!s) return false;
  return field(*s);
}
}  // namespace

bool OwnWindowBridge::is_iconic(WindowHandle window) {
  if (auto v = own_status(backend_.load(), own(window), [](const WindowStatus& s) { return s.minimized; })) return *v;
  return inner_.is_iconic(window);
}

bool OwnWindowBridge::is_zoomed(WindowHandle window) {
  if (auto v = own_status(backend_.load(), own(window), [](const WindowStatus& s) { return s.maximized; })) return *v;
  return inner_.is_zoomed(window);
}

bool OwnWindowBridge::is_window_visible(WindowHandle window) {
  if (auto v = own_status(backend_.load(), own(window), [](const WindowStatus& s) { return s.visible; })) return *v;
  return inner_.is_window_visible(window);
}

bool OwnWindowBridge::set_foreground_window(WindowHandle window) {
  if (auto label = own(window))
    if (OwnWindows* b = backend_.load()) {
      b->bring_forward(*label);
      return true;
    }
  return inner_.set_foreground_window(window);
}

bool OwnWindowBridge::bring_window_to_top(WindowHandle window) {
  if (auto label = own(window))
    if (OwnWindows* b = backend_.load()) {
      b->bring_forward(*label);
      return true;
    }
  return inner_.bring_window_to_top(window);
}

bool OwnWindowBridge::attach_thread_input(ThreadId attach, ThreadId attach_to, bool do_attach) {
  return inner_.attach_thread_input(attach, attach_to, do_attach);
}

HookHandle OwnWindowBridge::set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, WinEventProc proc,
                                               ProcessId process, ThreadId thread, std::uint32_t flags) {
  return inner_.set_win_event_hook(event_min, event_max, std::move(proc), process, thread, flags);
}

bool OwnWindowBridge::unhook_win_event(HookHandle hook) { return inner_.unhook_win_event(hook); }

bool OwnWindowBridge::set_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id,
                                          std::uintptr_t ref_data) {
  return inner_.set_window_subclass(window, proc, subclass_id, ref_data);
}

bool OwnWindowBridge::remove_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id) {
  return inner_.remove_window_subclass(window, proc, subclass_id);
}

LResult OwnWindowBridge::def_subclass_proc(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  return inner_.def_subclass_proc(window, message, wparam, lparam);
}

LResult OwnWindowBridge::send_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  return inner_.send_message(window, message, wparam, lparam);
}

bool OwnWindowBridge::post_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  return inner_.post_message(window, message, wparam, lparam);
}

}  // namespace vornic::shell::gtk
