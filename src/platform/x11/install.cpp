/*
 * Connects the process to an X display and puts the X11 backends in place of those the platform
 * layer had. Input and windows must both open before any backend is set, so a failure there leaves
 * the previous ones serving; screen and window keys are optional and only reported when they fail.
 * Everything lives in one shared record under one mutex, and the outcome of the first attempt is
 * kept for later calls. Uninstalling detaches the backends and stops them but frees nothing.
 */
#include "platform/x11/install.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/backends.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "platform/raw_input.h"
#include "platform/screen.h"
#include "platform/sim/keyboard_layout.h"
#include "platform/sim/raw_input.h"
#include "platform/windows.h"
#include "platform/x11/keyboard_layout.h"
#include "platform/x11/raw_input.h"
#include "platform/x11/screen.h"
#include "platform/x11/window_keys.h"
#include "platform/x11/windows.h"
#include "platform/x11/x_errors.h"

namespace vornic::platform::x11 {

namespace {

struct Installed {
  std::mutex mu;
  Started started;
  // Set by the first install and never cleared, not even by uninstall: there is one attempt per
  // process.
  bool tried = false;
  // Kept for the process's life once made: threads may call them until the very end.
  std::unique_ptr<X11Input> input;
  std::unique_ptr<X11Windows> windows;
  std::unique_ptr<X11RawInput> raw;
  std::unique_ptr<X11KeyboardLayout> layout;
  // Not owned: the windows backend found at install, handed to X11Windows and put back by
  // uninstall.
  Windows* inner_windows = nullptr;
  std::unique_ptr<X11Screen> screen;
  std::unique_ptr<WindowKeys> window_keys;
};

Installed& installed() {
  // Never deleted, so no destructor runs at exit under a thread still using a backend.
  static auto* i = new Installed();
  return *i;
}

}  // namespace

Started install(const std::string& display, LogFn log) {
  Installed& s = installed();
  std::lock_guard lk(s.mu);
  // A later call gets the stored result, whatever display it names; after an uninstall that result
  // has running false.
  if (s.tried) return s.started;
  s.tried = true;
  std::string name = display;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    name = env ? env : "";
  }
  s.started.display = name;
  // Every facility this backend would serve is named when it cannot start.
  const auto failed = [&](const std::string& why) {
    s.started.why = why;
    for (Facility f :
         {Facility::Input, Facility::KeyboardLayout, Facility::Windows, Facility::Screen, Facility::WindowKeys})
      report_backend_failed(f, "X11", why);
    return s.started;
  };
  if (name.empty()) return failed("DISPLAY is not set");
  std::string why;
  s.input = X11Input::open(name, log, &why);
  if (!s.input) return failed(why);
  // Read before set_windows_backend below, while the earlier backend is still the one in place.
  s.inner_windows = &platform::windows();
  s.windows = X11Windows::open(name, *s.inner_windows, &why);
  if (!s.windows) {
    // Input is already open here, so it is stopped and released before the failure is reported.
    s.input->stop();
    s.input.reset();
    return failed(why);
  }
  const std::string on = "X11 on " + name;
  report_backend(Facility::Input, on + " (XInput2, XTest)");
  report_backend(Facility::KeyboardLayout, on);
  report_backend(Facility::Windows, on);
  s.raw = std::make_unique<X11RawInput>(*s.input, platform::raw_input());
  s.layout = std::make_unique<X11KeyboardLayout>(*s.input, sim::keyboard_layout());
  set_input_backend(s.input.get());
  set_raw_input_backend(s.raw.get());
  set_keyboard_layout_backend(s.layout.get());
  set_windows_backend(s.windows.get());
  // Screen pixels for the image search; the simulated screen stays if this fails.
  s.screen = X11Screen::open(name);
  if (s.screen) {
    set_screen_backend(s.screen.get());
    report_backend(Facility::Screen, on);
  } else {
    report_backend_failed(Facility::Screen, "the X11 screen", "the display's pixels cannot be read");
  }
  // Keys and activation for windows of other programs; without it they are simulated.
  s.window_keys = WindowKeys::open(name, *s.input);
  set_window_keys(s.window_keys.get());
  if (s.window_keys)
    report_backend(Facility::WindowKeys, on);
  else
    report_backend_failed(Facility::WindowKeys, "X11 window keys", "no connection of their own to " + name);
  // The toolkit may have put its handlers in after ours.
  install_error_handlers();
  s.started.running = true;
  s.started.input = s.input.get();
  s.started.windows = s.windows.get();
  return s.started;
}

void uninstall() {
  Installed& s = installed();
  std::lock_guard lk(s.mu);
  // Covers no install, a failed one and a second uninstall; past this point input and windows are
  // both non-null.
  if (!s.started.running) return;
  set_input_backend(nullptr);
  set_raw_input_backend(nullptr);
  set_keyboard_layout_backend(nullptr);
  set_windows_backend(s.inner_windows);
  set_screen_backend(nullptr);
  set_window_keys(nullptr);
  // Stopped only after the backends are detached, so new callers are no longer directed to them.
  s.input->stop();
  s.windows->stop();
  s.started.running = false;
}

}  // namespace vornic::platform::x11

namespace vornic::platform::x11 {

std::string start_impl(std::function<void(bool error, const std::string& text)> log) {
  // The empty name makes install read DISPLAY; with that unset too, the text returned ends in
  // "(DISPLAY is not set)".
  const Started s = install("", std::move(log));
  if (s.running)
    return "Quorvanel: keyboard, mouse, key names and the foreground window are real (X11 display " + s.display + ")";
  return "Quorvanel: keyboard, mouse and foreground are simulated (" + s.why + ")";
}

}  // namespace vornic::platform::x11
