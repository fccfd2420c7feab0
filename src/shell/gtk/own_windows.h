// The platform's window calls on the application's own windows, carried out on the real
// GTK windows. The core shows, hides, restores and brings its window forward through the
// window group with the window's native handle; on this desktop the rest of that group
// (other programs' windows, their events, subclassing, messages) stays simulated, so every
// call on any other handle goes on to the simulated backend unchanged.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/windows.h"
#include "shell/window.h"

namespace vornic::shell::gtk {

// What the bridge needs of the shell's windows (GtkBackend gives it).
class OwnWindows {
 public:
  virtual ~OwnWindows() = default;
  // The label of the application's window with this native handle, if it is one.
  virtual std::optional<std::string> label_of(std::uintptr_t handle) const = 0;
  // Carries out a ShowWindow command; answers whether the window was visible before.
  virtual bool show_command(const std::string& label, int command) = 0;
  virtual void bring_forward(const std::string& label) = 0;
  virtual std::optional<std::uintptr_t> focused_handle() const = 0;
  virtual Result<WindowStatus> window_status(const std::string& label) const = 0;
};

class OwnWindowBridge final : public platform::Windows {
 public:
  // `main_thread` is the platform's id of the thread that runs the GTK loop.
  OwnWindowBridge(platform::Windows& inner, OwnWindows& own, platform::ThreadId main_thread);

  // From here on every call goes to the inner backend (the shell's windows are going away).
  void detach() { backend_.store(nullptr); }

  platform::WindowHandle create_window(const platform::WindowOptions& options) override;
  bool destroy_window(platform::WindowHandle window) override;
  bool is_window(platform::WindowHandle window) override;
  bool enum_windows(const platform::EnumWindowsProc& proc) override;
  std::u16string get_window_text(platform::WindowHandle window) override;
  std::u16string get_class_name(platform::WindowHandle window) override;
  bool get_window_rect(platform::WindowHandle window, platform::Rect* rect) override;
  bool set_window_pos(platform::WindowHandle window, platform::WindowHandle insert_after, std::int32_t x,
                      std::int32_t y, std::int32_t cx, std::int32_t cy, std::uint32_t flags) override;
  // The inner answer when it is a window of the display; else one of the application's
  // windows while it has the focus, else the inner answer.
  platform::WindowHandle get_foreground_window() override;
  platform::ThreadId get_window_thread_process_id(platform::WindowHandle window, platform::ProcessId* process) override;
  bool show_window(platform::WindowHandle window, int command) override;
  bool is_iconic(platform::WindowHandle window) override;
  bool is_zoomed(platform::WindowHandle window) override;
  bool is_window_visible(platform::WindowHandle window) override;
  bool set_foreground_window(platform::WindowHandle window) override;
  bool bring_window_to_top(platform::WindowHandle window) override;
  bool attach_thread_input(platform::ThreadId attach, platform::ThreadId attach_to, bool do_attach) override;
  platform::HookHandle set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, platform::WinEventProc proc,
                                          platform::ProcessId process, platform::ThreadId thread,
                                          std::uint32_t flags) override;
  bool unhook_win_event(platform::HookHandle hook) override;
  bool set_window_subclass(platform::WindowHandle window, platform::SubclassProc proc, std::uintptr_t subclass_id,
                           std::uintptr_t ref_data) override;
  bool remove_window_subclass(platform::WindowHandle window, platform::SubclassProc proc,
                              std::uintptr_t subclass_id) override;
  platform::LResult def_subclass_proc(platform::WindowHandle window, std::uint32_t message, platform::WParam wparam,
                                      platform::LParam lparam) override;
  platform::LResult send_message(platform::WindowHandle window, std::uint32_t message, platform::WParam wparam,
                                 platform::LParam lparam) override;
  bool post_message(platform::WindowHandle window, std::uint32_t message, platform::WParam wparam,
                    platform::LParam lparam) override;

 private:
  // The label of the application's window behind `window`, if it is one.
  std::optional<std::string> own(platform::WindowHandle window) const;

  platform::Windows& inner_;
  std::atomic<OwnWindows*> backend_;
  platform::ThreadId main_thread_;
};

}  // namespace vornic::shell::gtk
