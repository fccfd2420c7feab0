// Puts the X11 backend in place of the simulated input, raw input, keyboard layout and
// foreground when DISPLAY names a server that answers. Called once at start, after the
// toolkit opened its own display (the toolkit's error handlers are chained, and the
// windows backend in place, the toolkit's own windows included, becomes the inner one).
#pragma once

#include <functional>
#include <string>

#include "platform/x11/input.h"
#include "platform/x11/start.h"

namespace vornic::platform::x11 {

class X11Input;
class X11Windows;

struct Started {
  bool running = false;
  std::string display;
  std::string why;  // why it is not running
  X11Input* input = nullptr;
  X11Windows* windows = nullptr;
};

// `display` empty: the DISPLAY variable. Idempotent: a second call answers the first's result.
Started install(const std::string& display, LogFn log);
// Ends the capture (releasing every grab) and the tracker; the simulated backends return.
void uninstall();

}  // namespace vornic::platform::x11
