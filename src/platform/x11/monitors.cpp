/*
 * Folds the active monitors that RandR reports into one bounding box and picks out the primary's
 * rectangle, or uses the root window's size when none are reported.
 */
#include "platform/x11/monitors.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace vornic::platform::x11 {

MonitorLayout monitor_layout(Display* display, Window root) {
  MonitorLayout out;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  bool primary_found = false;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    if (i == 0) {
      out.left = m.x, out.top = m.y, out.width = m.width, out.height = m.height;
    } else {
      // The far edges must be computed before left and top move, as they need the old origin.
      // Adding a 1280 wide monitor at x -1280 to one spanning 0 to 1920 gives right 1920, left
      // -1280 and width 3200.
      const int right = std::max(out.left + out.width, m.x + m.width);
      const int bottom = std::max(out.top + out.height, m.y + m.height);
      out.left = std::min(out.left, m.x);
      out.top = std::min(out.top, m.y);
      out.width = right - out.left;
      out.height = bottom - out.top;
    }
    // The first monitor stands in for the primary one until the primary is seen.
    if ((m.primary && !primary_found) || i == 0) {
      out.primary_x = m.x, out.primary_y = m.y, out.primary_width = m.width, out.primary_height = m.height;
      primary_found = primary_found || m.primary;
    }
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (count > 0) return out;
  // The origins stay 0 here, and if this query fails too the sizes do as well.
  XWindowAttributes root_attributes{};
  if (XGetWindowAttributes(display, root, &root_attributes)) {
    out.width = out.primary_width = root_attributes.width;
    out.height = out.primary_height = root_attributes.height;
  }
  return out;
}

}  // namespace vornic::platform::x11
