// The monitors of an X display as the input side needs them: where the primary monitor
// sits on the root window (the origin of our screen coordinates, as on the original target)
// and the bounding box of every monitor (the virtual screen that absolute moves span).
#pragma once

#include <X11/Xlib.h>

namespace vornic::platform::x11 {

struct MonitorLayout {
  // Root-window coordinates.
  int primary_x = 0, primary_y = 0, primary_width = 0, primary_height = 0;
  int left = 0, top = 0, width = 0, height = 0;  // the bounding box of the monitors
};

// Asked afresh on every call: monitors come and go. Without RandR monitors, the root window
// is the one monitor.
MonitorLayout monitor_layout(Display* display, Window root);

}  // namespace vornic::platform::x11
