/*
 * Keeps a mutex-guarded map from connection to callback. The process-wide Xlib handlers look a
 * display up there and either swallow its error or pass it to the handler saved at installation.
 * watch_connection enters a display first and then sets its exit handler, which runs the callback.
 */
#include "platform/x11/x_errors.h"

#include <map>
#include <mutex>

namespace vornic::platform::x11 {

namespace {

std::mutex g_mu;
std::map<Display*, std::function<void()>>& watched() {
  static auto* m = new std::map<Display*, std::function<void()>>();
  return *m;
}
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previous_io = nullptr;

bool ours(Display* d) {
  std::lock_guard lk(g_mu);
  return watched().count(d) != 0;
}

int on_error(Display* d, XErrorEvent* e) {
  if (ours(d)) return 0;
  return g_previous ? g_previous(d, e) : 0;
}

int on_io_error(Display* d) {
  if (ours(d)) return 0;  // the exit handler below takes it
  return g_previous_io ? g_previous_io(d) : 0;
}

void on_io_exit(Display* d, void*) {
  std::function<void()> lost;
  {
    std::lock_guard lk(g_mu);
    auto it = watched().find(d);
    // Copied so that it runs after g_mu is released; a callback that calls watch_connection would
    // otherwise deadlock.
    if (it != watched().end()) lost = it->second;
  }
  if (lost) lost();
}

}  // namespace

void install_error_handlers() {
  std::lock_guard lk(g_mu);
  XErrorHandler before = XSetErrorHandler(on_error);
  // A repeat call gets on_error back; saving it would make the handler call itself.
  if (before != on_error) g_previous = before;
  XIOErrorHandler before_io = XSetIOErrorHandler(on_io_error);
  if (before_io != on_io_error) g_previous_io = before_io;
}

void watch_connection(Display* display, std::function<void()> lost) {
  {
    std::lock_guard lk(g_mu);
    watched()[display] = std::move(lost);
  }
  XSetIOErrorExitHandler(display, on_io_exit, nullptr);
}

}  // namespace vornic::platform::x11
