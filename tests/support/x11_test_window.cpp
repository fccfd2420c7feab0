// A small X11 program for the X11 backend's tests: one window that prints, a line each,
// what it receives, so a test can tell which keys and buttons reached the program in front.
//   x11_test_window <title> [--text]
// Prints "ready <window id>" once the window is mapped, then "press <keysym>", "release
// <keysym>", "button <n>" (followed by "at <x> <y>", the root position of the press),
// "focus" and "close" (asked to close; it stays) lines; with --text, also "text <c>" for the
// character each press types with the modifiers held. Ends when its standard input closes.
// Its window class is "x11_test_window", "X11TestWindow".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* title = argc > 1 ? argv[1] : "x11 test window";
  const bool text = argc > 2 && std::strcmp(argv[2], "--text") == 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 150, 0, 0, 0xFFFFFF);
  XStoreName(d, w, title);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &delete_window, 1);
  char res_name[] = "x11_test_window";
  char res_class[] = "X11TestWindow";
  XClassHint hint{res_name, res_class};
  XSetClassHint(d, w, &hint);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(
      d, w,
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(d, w);
  XFlush(d);
  const int fd = ConnectionNumber(d);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      switch (e.type) {
        case MapNotify: std::printf("ready 0x%lx\n", w); break;
        case KeyPress:
        case KeyRelease: {
          const KeySym sym = XLookupKeysym(&e.xkey, 0);
          const char* name = XKeysymToString(sym);
          std::printf("%s %s\n", e.type == KeyPress ? "press" : "release", name ? name : "?");
          char typed[8] = {};
          if (text && e.type == KeyPress && XLookupString(&e.xkey, typed, sizeof typed - 1, nullptr, nullptr) == 1 &&
              typed[0] > ' ' && typed[0] < 127)
            std::printf("text %c\n", typed[0]);
          break;
        }
        case ButtonPress:
          std::printf("button %u\nat %d %d\n", e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root);
          break;
        case FocusIn: std::printf("focus\n"); break;
        case ClientMessage:
          if (static_cast<Atom>(e.xclient.data.l[0]) == delete_window) std::printf("close\n");
          break;
        default: break;
      }
      std::fflush(stdout);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
