// Xlib's error handlers are process-wide, and its defaults end the process. Ours ignore
// protocol errors on the connections of this backend (a window gone between two requests
// is ordinary here) and hand every other connection's errors to the handler that was in
// place before. A lost connection of ours is reported to its watcher, not fatal.
#pragma once

#include <X11/Xlib.h>

#include <functional>

namespace vornic::platform::x11 {

// Installs the handlers, chaining to those in place; call again after another library
// (the toolkit) has installed its own.
void install_error_handlers();
// `lost` runs (on the thread that noticed) when the connection breaks.
void watch_connection(Display* display, std::function<void()> lost);

}  // namespace vornic::platform::x11
