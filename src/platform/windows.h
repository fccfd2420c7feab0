// Top-level windows: enumeration, titles, owners, rectangles, the foreground window and its
// change events, show states, window procedures and subclassing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace vornic::platform {

inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_NCDESTROY = 0x0082;
inline constexpr std::uint32_t WM_INPUT = 0x00FF;

// Posting to this handle reaches every top-level window.
inline constexpr WindowHandle HWND_BROADCAST{0xFFFF};

// set_window_pos flags.
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;
inline constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;

// A window's outer rectangle in screen pixels; right and bottom are one past the edge.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// show_window commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// Window events.
inline constexpr std::uint32_t EVENT_SYSTEM_FOREGROUND = 0x0003;
inline constexpr std::uint32_t EVENT_SYSTEM_MINIMIZESTART = 0x0016;
inline constexpr std::uint32_t EVENT_SYSTEM_MINIMIZEEND = 0x0017;
inline constexpr std::uint32_t WINEVENT_OUTOFCONTEXT = 0x0000;
inline constexpr std::uint32_t WINEVENT_SKIPOWNTHREAD = 0x0001;
inline constexpr std::uint32_t WINEVENT_SKIPOWNPROCESS = 0x0002;
inline constexpr std::int32_t OBJID_WINDOW = 0;
inline constexpr std::int32_t CHILDID_SELF = 0;

// Called on the installing thread while it waits for messages.
using WinEventProc =
    std::function<void(HookHandle hook, std::uint32_t event, WindowHandle window, std::int32_t object_id,
                       std::int32_t child_id, ThreadId event_thread, std::uint32_t time)>;
// Called once per top-level window; false stops the enumeration.
using EnumWindowsProc = std::function<bool(WindowHandle window)>;
using WindowProc = std::function<LResult(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam)>;
// Subclasses are told apart by (procedure, id), so they are plain functions.
using SubclassProc = LResult (*)(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam,
                                 std::uintptr_t subclass_id, std::uintptr_t ref_data);

struct WindowOptions {
  std::string title;
  bool visible = false;
  WindowProc procedure;  // the window's own procedure; none answers 0
};

class Windows {
 public:
  virtual ~Windows() = default;

  // A top-level window owned by the calling thread and process.
  virtual WindowHandle create_window(const WindowOptions& options) = 0;
  // Only the owning thread may destroy a window; it gets WM_DESTROY and WM_NCDESTROY.
  virtual bool destroy_window(WindowHandle window) = 0;
  virtual bool is_window(WindowHandle window) = 0;

  // Top-level windows, the top of the z-order first. False when the enumeration failed;
  // the windows reported until then were reported.
  virtual bool enum_windows(const EnumWindowsProc& proc) = 0;
  // The window's title as UTF-16 (it may hold unpaired surrogates); empty for none.
  virtual std::u16string get_window_text(WindowHandle window) = 0;
  // The name of the window's class (on X11 the class of WM_CLASS, its instance name when
  // the class is empty); empty for none or where the backend does not tell.
  virtual std::u16string get_class_name(WindowHandle window) {
    (void)window;
    return {};
  }
  // False (and *rect untouched) when there is no such window.
  virtual bool get_window_rect(WindowHandle window, Rect* rect) = 0;
  // Moves and sizes the window (x, y, cx, cy: its outer rectangle); `insert_after` is not
  // used unless SWP_NOZORDER is missing. Negative sizes count as 0.
  virtual bool set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                              std::int32_t cx, std::int32_t cy, std::uint32_t flags) = 0;

  virtual WindowHandle get_foreground_window() = 0;
  // The owning thread (0 for no such window); the owning process into *process if given.
  virtual ThreadId get_window_thread_process_id(WindowHandle window, ProcessId* process) = 0;
  // Returns whether the window was visible before.
  virtual bool show_window(WindowHandle window, int command) = 0;
  virtual bool is_iconic(WindowHandle window) = 0;
  virtual bool is_zoomed(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  // Refused while another program is in front, unless the caller's thread input is
  // attached to the foreground thread.
  virtual bool set_foreground_window(WindowHandle window) = 0;
  virtual bool bring_window_to_top(WindowHandle window) = 0;
  virtual bool attach_thread_input(ThreadId attach, ThreadId attach_to, bool do_attach) = 0;

  // Events in [event_min, event_max] of the given process and thread (0 = all).
  virtual HookHandle set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, WinEventProc proc,
                                        ProcessId process, ThreadId thread, std::uint32_t flags) = 0;
  virtual bool unhook_win_event(HookHandle hook) = 0;

  virtual bool set_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id,
                                   std::uintptr_t ref_data) = 0;
  virtual bool remove_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id) = 0;
  // From inside a subclass procedure: the next subclass, or the window's own procedure.
  virtual LResult def_subclass_proc(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) = 0;

  // Runs the window's procedures on its owning thread and returns their result.
  virtual LResult send_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) = 0;
  // Queues the message for the owning thread's loop; HWND_BROADCAST queues it for every
  // top-level window.
  virtual bool post_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) = 0;
};

Windows& windows();
void set_windows_backend(Windows* backend);

}  // namespace vornic::platform
