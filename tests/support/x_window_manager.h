// Waiting for the window manager of a fresh X display: shared by the X11 suite and the X11
// benchmarks, which start their own display and openbox.
#pragma once

#include <poll.h>

#include <chrono>
#include <string>

#include <X11/Xlib.h>

namespace vornic::x11test {

// Until the window manager has announced itself on the root window (at most 20 s) and has
// taken a first window into its care (at most 120 s more): a window mapped or activated
// before that is never managed.
inline bool wait_for_window_manager(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, PropertyChangeMask);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto announced = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(d, root, check, 0, 1, False, AnyPropertyType, &type, &format, &n, &after,
                                       &data) == Success &&
                    type != None;
    if (data) XFree(data);
    return ok;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ready = false;
  // Woken by the property change that announces it, polled at least every 200 ms.
  while (!(ready = announced()) && std::chrono::steady_clock::now() < end) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (XPending(d) == 0) poll(&p, 1, 200);
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  // Announced is not yet managing: openbox drops the map requests that come in while it is
  // still starting, and a window mapped then stays unmapped for good (the suite's first test
  // window did so on a busy machine). A probe window is mapped, and mapped again while no
  // answer comes, until the window manager has mapped it into a frame of its own.
  if (ready) {
    const Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, probe, StructureNotifyMask);
    bool mapped = false, framed = false;
    const auto managed_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(mapped && framed) && std::chrono::steady_clock::now() < managed_by) {
      if (!mapped) {
        XUnmapWindow(d, probe);
        XMapWindow(d, probe);
        XFlush(d);
      }
      const auto ask_again = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (!(mapped && framed) && std::chrono::steady_clock::now() < ask_again) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (XPending(d) == 0) poll(&p, 1, 100);
        while (XPending(d) > 0) {
          XEvent e;
          XNextEvent(d, &e);
          if (e.type == MapNotify && e.xmap.window == probe) mapped = true;
          if (e.type == ReparentNotify && e.xreparent.window == probe && e.xreparent.parent != root) framed = true;
        }
      }
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    ready = mapped && framed;
  }
  XCloseDisplay(d);
  return ready;
}

}  // namespace vornic::x11test
