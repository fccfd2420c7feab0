// Keys for one window of another program, on X11: key messages posted to it become key
// events sent to that window alone (the program reads them whether or not it has the
// focus), and a window asked to come in front is activated through the window manager.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/types.h"

struct _XDisplay;

namespace vornic::platform::x11 {

class X11Input;

class WindowKeys {
 public:
  // A connection of its own to `display`; null when it cannot be opened.
  static std::unique_ptr<WindowKeys> open(const std::string& display, const X11Input& input);
  ~WindowKeys();
  WindowKeys(const WindowKeys&) = delete;
  WindowKeys& operator=(const WindowKeys&) = delete;

  // Whether `window` is a window of the display.
  bool exists(std::uintptr_t window);
  // WM_KEYDOWN, WM_KEYUP and their system-key forms become a KeyPress or KeyRelease sent
  // to the window: the key from wParam's virtual key (else lParam's scan code and extended
  // bit), the modifier state from the modifier keys posted down to that window before.
  // False when the message is no key message, the window does not exist or no key fits.
  bool post_key_message(std::uintptr_t window, std::uint32_t message, WParam wparam, LParam lparam);
  // Asks the window manager to activate the window (and the server to focus it where no
  // window manager answers), and waits until it has the focus (for its focus event, with a
  // bound only for a manager that refuses). False when the window does not exist or did
  // not take the focus.
  bool activate(std::uintptr_t window);

 private:
  WindowKeys(_XDisplay* display, const X11Input& input);
  bool focus_within(unsigned long window);
  bool window_manager_runs(unsigned long root);
  _XDisplay* display_;
  const X11Input& input_;
  std::mutex mu_;
  std::map<std::uintptr_t, unsigned> held_;  // modifier state per window, X mask bits
};

// The backend's instance, set while the X11 backend runs (null otherwise).
WindowKeys* window_keys();
void set_window_keys(WindowKeys* keys);

}  // namespace vornic::platform::x11
