// Windows on X11: the foreground window is the window manager's active window
// (_NET_ACTIVE_WINDOW, followed by property events on the root on the thread "x11-windows"
// with its own connection), or the input focus without such a window manager; its process
// is its _NET_WM_PID. The top-level windows are the window manager's client windows
// (_NET_CLIENT_LIST_STACKING), titled by _NET_WM_NAME; they are brought to the front,
// moved and closed by asking the window manager (_NET_ACTIVE_WINDOW, _NET_MOVERESIZE_WINDOW,
// _NET_CLOSE_WINDOW), or directly where there is none. Foreground changes reach the
// window-event hooks on their installing threads. Subclasses and messages of windows that
// are not simulated (the application's own toolkit window) run here, on the calling
// thread; everything else goes to the inner backend.
#pragma once

#include <memory>
#include <string>

#include "platform/windows.h"
#include "platform/x11/input.h"

namespace vornic::platform::x11 {

class X11Windows final : public platform::Windows {
 public:
  static std::unique_ptr<X11Windows> open(const std::string& display, platform::Windows& inner, std::string* why);
  ~X11Windows() override;

  WindowHandle create_window(const WindowOptions& options) override;
  bool destroy_window(WindowHandle window) override;
  bool is_window(WindowHandle window) override;
  bool enum_windows(const EnumWindowsProc& proc) override;
  std::u16string get_window_text(WindowHandle window) override;
  std::u16string get_class_name(WindowHandle window) override;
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

  // Until the tracker follows the root window.
  bool wait_ready(std::chrono::milliseconds timeout);
  void stop();

  struct Impl;

 private:
  explicit X11Windows(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornic::platform::x11
