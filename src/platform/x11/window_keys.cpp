#include "platform/x11/window_keys.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <atomic>
#include <chrono>

#include "platform/input.h"
#include "platform/x11/input.h"
#include "platform/x11/x_errors.h"

namespace vornic::platform::x11 {

namespace {

std::atomic<WindowKeys*> g_keys{nullptr};

// A busy window manager answers late, and the wait ends at its answer: the bound is only
// for one that refuses.
constexpr std::chrono::seconds kActivateWait{10};

// The X modifier bit a virtual key holds down; 0 for a key that is no modifier.
unsigned modifier_mask(std::uint16_t vk) {
  switch (vk) {
    case 0x10:
    case 0xA0:
    case 0xA1: return ShiftMask;
    case 0x11:
    case 0xA2:
    case 0xA3: return ControlMask;
    case 0x12:
    case 0xA4:
    case 0xA5: return Mod1Mask;
    case 0x5B:
    case 0x5C: return Mod4Mask;
    default: return 0;
  }
}

}  // namespace

WindowKeys* window_keys() { return g_keys.load(std::memory_order_acquire); }
void set_window_keys(WindowKeys* keys) { g_keys.store(keys, std::memory_order_release); }

std::unique_ptr<WindowKeys> WindowKeys::open(const std::string& display, const X11Input& input) {
  install_error_handlers();
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return nullptr;
  // Its protocol errors (a window gone meanwhile) are ours to ignore, never fatal.
  watch_connection(d, [] {});
  return std::unique_ptr<WindowKeys>(new WindowKeys(d, input));
}

WindowKeys::WindowKeys(_XDisplay* display, const X11Input& input) : display_(display), input_(input) {}

WindowKeys::~WindowKeys() {
  if (window_keys() == this) set_window_keys(nullptr);
  XCloseDisplay(display_);
}

bool WindowKeys::exists(std::uintptr_t window) {
  std::lock_guard lk(mu_);
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, static_cast<Window>(window), &attributes) != 0;
}

bool WindowKeys::post_key_message(std::uintptr_t window, std::uint32_t message, WParam wparam, LParam lparam) {
  const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  if (!press && message != WM_KEYUP && message != WM_SYSKEYUP) return false;
  const auto vk = static_cast<std::uint16_t>(wparam & 0xFFFF);
  const auto bits = static_cast<std::uint64_t>(lparam);
  const std::shared_ptr<const KeyTable> table = input_.key_table();
  if (!table) return false;
  std::uint8_t keycode = vk != 0 ? table->keycode_of_vk(vk) : 0;
  if (keycode == 0) keycode = table->keycode_of_scan(static_cast<std::uint16_t>((bits >> 16) & 0xFF), (bits >> 24) & 1);
  if (keycode == 0) return false;

  std::lock_guard lk(mu_);
  const auto w = static_cast<Window>(window);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, w, &attributes) == 0) return false;
  unsigned& held = held_[window];
  XKeyEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.display = display_;
  e.window = w;
  e.root = attributes.root;
  e.subwindow = None;
  e.time = CurrentTime;
  e.x = e.y = e.x_root = e.y_root = 1;
  e.state = held;  // as X reports it: the modifiers down before this key
  e.keycode = keycode;
  e.same_screen = True;
  XEvent event;
  event.xkey = e;
  const Status sent = XSendEvent(display_, w, True, press ? KeyPressMask : KeyReleaseMask, &event);
  XFlush(display_);
  if (const unsigned mask = modifier_mask(vk); mask != 0) {
    if (press)
      held |= mask;
    else
      held &= ~mask;
  }
  if (held == 0) held_.erase(window);
  return sent != 0;
}

bool WindowKeys::activate(std::uintptr_t window) {
  std::lock_guard lk(mu_);
  const auto w = static_cast<Window>(window);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, w, &attributes) == 0) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: window managers honour it without a user time
  e.xclient.data.l[1] = CurrentTime;
  // The window's focus events come to this connection too, so the wait below ends the
  // moment the focus arrives, however long the window manager takes.
  XSelectInput(display_, w, FocusChangeMask);
  XSync(display_, False);
  const bool focused = focus_within(w);
  XSendEvent(display_, attributes.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // Without a window manager the request above goes unanswered: set the focus ourselves.
  // Never beside one: a focus set at the current time would make the server refuse the
  // manager's own later focus changes, which carry older event times.
  if (!window_manager_runs(attributes.root) && attributes.map_state == IsViewable) {
    XRaiseWindow(display_, w);
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  }
  XFlush(display_);
  // Like the platform call it stands for, return once the window has the focus, so that
  // keys synthesised next reach it; a window that never takes it ends the wait.
  const auto give_up = std::chrono::steady_clock::now() + kActivateWait;
  bool ok = focused;
  while (!ok) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    if (XPending(display_) == 0) poll(&p, 1, static_cast<int>(left));
    bool changed = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      changed = changed || event.type == FocusIn;
    }
    ok = changed && focus_within(w);
  }
  XSelectInput(display_, w, NoEventMask);
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
  }
  return ok;
}

bool WindowKeys::window_manager_runs(unsigned long root) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  const bool found = XGetWindowProperty(display_, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                        &data) == Success &&
                     data != nullptr && count == 1;
  if (data != nullptr) XFree(data);
  return found;
}

bool WindowKeys::focus_within(unsigned long window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  // The focus may sit on the window or on a child of it.
  for (Window at = focus; at != None && at != PointerRoot;) {
    if (at == window) return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, at, &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    at = parent;
  }
  return false;
}

}  // namespace vornic::platform::x11
