// The simulated windows group: windows of the system's own threads and of simulated
// programs, the foreground window and its events, show states, subclassing, and a log of
// the calls whose effects tests check.
//
// Foreground rule: set_foreground_window (and the activation of ShowWindow) succeeds when
// nothing is in front, when the window in front belongs to the caller's process, or when
// the caller's thread input is attached to the thread of the window in front; otherwise
// it is refused. Tests can lift the rule with set_foreground_lock(false).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/records.h"
#include "platform/sim/threads.h"
#include "platform/windows.h"

namespace vornic::platform::sim {

struct WindowSpec {
  ProcessId process = 0;  // must exist (processes().add_process); the own process for the caller's thread
  ThreadId thread = 0;    // 0: the process's main thread (the calling thread for the own process)
  std::string title;
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  Rect rect;
  std::optional<std::u16string> title_utf16;  // wins over title (for invalid UTF-16)
};

struct WindowState {
  bool exists = false;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  ThreadId thread = 0;
  ProcessId process = 0;
  std::string title;
  std::size_t subclasses = 0;
  Rect rect;
};

class SimWindows final : public platform::Windows {
 public:
  WindowHandle create_window(const WindowOptions& options) override;
  bool destroy_window(WindowHandle window) override;
  bool is_window(WindowHandle window) override;
  bool enum_windows(const EnumWindowsProc& proc) override;
  std::u16string get_window_text(WindowHandle window) override;
  bool get_window_rect(WindowHandle window, Rect* rect) override;
  bool set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y, std::int32_t cx,
                      std::int32_t cy, std::uint32_t flags) override;
  WindowHandle get_foreground_window() override;
  ThreadId get_window_thread_process_id(WindowHandle window, ProcessId* process) override;
  bool show_window(WindowHandle window, int command) override;
  bool is_iconic(WindowHandle window) override;
  bool is_zoomed(WindowHandle window) override;
  bool is_window_visible(WindowHandle window) override;
  bool set_foreground_window(WindowHandle window) override;
  bool bring_window_to_top(WindowHandle window) override;
  bool attach_thread_input(ThreadId attach, ThreadId attach_to, bool do_attach) override;
  HookHandle set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, WinEventProc proc, ProcessId process,
                                ThreadId thread, std::uint32_t flags) override;
  bool unhook_win_event(HookHandle hook) override;
  bool set_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id,
                           std::uintptr_t ref_data) override;
  bool remove_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id) override;
  LResult def_subclass_proc(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) override;
  LResult send_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) override;
  bool post_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) override;

  // --- controls ---
  WindowHandle add_window(const WindowSpec& spec);  // null when the process does not exist
  // What the user does: bring a window in front (ignores the foreground rule), minimize
  // it, restore it from the taskbar (it comes in front), close it.
  void set_foreground(WindowHandle window);
  void minimize(WindowHandle window);
  void restore(WindowHandle window);
  void close(WindowHandle window);
  void set_title(WindowHandle window, const std::string& title);
  void set_foreground_lock(bool on);
  // enum_windows reports `count` windows, then fails (negative: no failure).
  void fail_enum_windows_after(int count);
  WindowState state(WindowHandle window);
  std::vector<WindowHandle> z_order();  // top first
  bool attached(ThreadId a, ThreadId b);
  std::vector<WindowCall> calls();
  void clear_calls();
  // Messages sent or posted to a simulated program's window.
  std::vector<Message> messages_of(WindowHandle window);
  void fail_win_event_hook(int count = 1);
  std::size_t win_event_hook_count();
};

SimWindows& windows();

}  // namespace vornic::platform::sim
