#include "platform/x11/windows.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/sim/threads.h"
#include "platform/sim/windows.h"
#include "platform/temp_files.h"
#include "platform/threads.h"
#include "platform/utf16.h"
#include "platform/x11/window_keys.h"
#include "platform/x11/x_errors.h"

// Xlib last: its macros (Status, Bool, None) would rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace vornic::platform::x11 {

namespace {

constexpr HookHandle kHookBase = 0x7F000000;
constexpr std::chrono::milliseconds kEventTimeout{1000};
// How long Focus waits for the window manager to make a window the active one. The wait
// ends at the manager's answer (the property event); a busy machine can delay that by
// seconds, so the bound is only for a manager that refuses.
constexpr std::chrono::milliseconds kActivateTimeout{10000};
// The source field of requests to the window manager: a pager or task switcher, which acts
// for the user (an application's own request may be refused as focus stealing).
constexpr long kSourcePager = 2;
constexpr long kIconicState = 3;

struct EventHook {
  HookHandle handle = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  WinEventProc proc;
  ThreadId owner = 0;
};

struct Subclass {
  SubclassProc proc;
  std::uintptr_t id;
  std::uintptr_t ref;
};

// Where a subclass procedure running on this thread sits in its window's chain.
thread_local std::vector<Subclass>* t_chain = nullptr;
thread_local std::size_t t_next = 0;

bool simulated(WindowHandle w) { return sim::windows().is_window(w); }

}  // namespace

struct X11Windows::Impl {
  platform::Windows* inner = nullptr;
  Display* watch = nullptr;  // the tracker thread's
  Display* query = nullptr;  // under query_mu
  std::mutex query_mu;
  Window root = 0;
  Atom active_atom = 0;
  Atom pid_atom = 0;
  Atom client_list_atom = 0;
  Atom stacking_atom = 0;
  Atom name_atom = 0;
  Atom utf8_atom = 0;
  Atom moveresize_atom = 0;
  Atom close_atom = 0;
  Atom extents_atom = 0;
  Atom supported_atom = 0;
  Atom wm_state_atom = 0;
  Atom protocols_atom = 0;
  Atom delete_atom = 0;
  std::atomic<std::uintptr_t> active{0};
  std::atomic<bool> ewmh{false};
  bool xres = false;  // the server's X Resource extension says which process a client is
  // The program of the window in front, read by the tracker when that window comes to the
  // front: the hooks ask for it on every key, and a round trip to a server busy drawing for
  // the web view can take milliseconds. 0 while the window has no _NET_WM_PID.
  std::mutex front_mu;
  std::uintptr_t front_window = 0;  // under front_mu
  ProcessId front_pid = 0;          // under front_mu

  std::mutex mu;
  std::vector<std::shared_ptr<EventHook>> hooks;
  HookHandle next_hook = kHookBase;
  std::map<std::uintptr_t, std::shared_ptr<std::vector<Subclass>>> subclasses;
  std::condition_variable ready_cv;
  bool ready = false;
  std::condition_variable active_cv;  // `active` changed

  std::atomic<bool> running{true};
  std::atomic<bool> lost{false};
  int wake_fd = -1;
  std::thread tracker;
  bool stopped = false;

  // The window manager's active window, 0 when it names none.
  std::uintptr_t read_active(Display* d) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::uintptr_t out = 0;
    if (XGetWindowProperty(d, root, active_atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      if (type == XA_WINDOW && format == 32 && count == 1) {
        out = static_cast<std::uintptr_t>(*reinterpret_cast<unsigned long*>(data));
        ewmh.store(true);
      }
      XFree(data);
    }
    return out;
  }

  // The top-level window holding the input focus (for desktops without such a manager).
  std::uintptr_t focus_top_level() {
    std::lock_guard lk(query_mu);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(query, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    Window w = focus;
    for (;;) {
      Window r = 0, parent = 0;
      Window* children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(query, w, &r, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == r || parent == 0) return w;
      w = parent;
    }
  }

  ProcessId pid_of(std::uintptr_t window) {
    std::lock_guard lk(query_mu);
    return pid_on(query, window);
  }

  // `window`'s _NET_WM_PID read on `d`; without it (Xt and Athena programs, older
  // toolkits), the process of the client that made the window as the X Resource extension
  // knows it; 0 when neither says (a client over the network).
  ProcessId pid_on(Display* d, std::uintptr_t window) {
    if (const ProcessId pid = wm_pid_on(d, window); pid != 0) return pid;
    return xres ? client_pid_on(d, window) : 0;
  }

  ProcessId client_pid_on(Display* d, std::uintptr_t window) {
    XResClientIdSpec spec{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    ProcessId pid = 0;
    if (XResQueryClientIds(d, 1, &spec, &count, &ids) == Success && ids != nullptr) {
      for (long i = 0; i < count && pid == 0; ++i)
        if (const pid_t p = XResGetClientPid(&ids[i]); p > 0) pid = static_cast<ProcessId>(p);
      XResClientIdsDestroy(count, ids);
    }
    return pid;
  }

  // `window`'s _NET_WM_PID read on `d`, 0 when it has none.
  ProcessId wm_pid_on(Display* d, std::uintptr_t window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ProcessId pid = 0;
    if (XGetWindowProperty(d, static_cast<Window>(window), pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && count == 1) pid = static_cast<ProcessId>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
  }

  // A property of 32-bit items (unsigned long in Xlib's hands); empty when it is missing
  // or of another type. query_mu held.
  std::vector<unsigned long> items(Window window, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(query, window, property, 0, 65536, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      if (format == 32 && (type == AnyPropertyType || actual == type)) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + count);
      }
      XFree(data);
    }
    return out;
  }

  bool supports(Atom what) {
    for (unsigned long a : items(root, supported_atom, XA_ATOM))
      if (a == what) return true;
    return false;
  }

  // The client windows, the top of the stack first. query_mu held.
  std::vector<Window> clients() {
    std::vector<unsigned long> list = items(root, stacking_atom, XA_WINDOW);  // bottom first
    if (list.empty()) list = items(root, client_list_atom, XA_WINDOW);        // mapping order
    std::vector<Window> out;
    if (!list.empty()) {
      out.assign(list.rbegin(), list.rend());
      return out;
    }
    // No window manager that lists them: the root's children that are not pop-ups.
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(query, root, &r, &parent, &children, &n)) return out;
    for (unsigned i = n; i-- > 0;) {
      XWindowAttributes a;
      if (XGetWindowAttributes(query, children[i], &a) && !a.override_redirect && a.c_class == InputOutput)
        out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
  }

  bool is_client(std::uintptr_t window) {
    if (window == 0) return false;
    std::lock_guard lk(query_mu);
    for (Window w : clients())
      if (w == window) return true;
    return false;
  }

  std::u16string title(std::uintptr_t window) {
    std::lock_guard lk(query_mu);
    const Window w = static_cast<Window>(window);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(query, w, name_atom, 0, 65536, False, utf8_atom, &actual, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      std::string utf8;
      if (actual == utf8_atom && format == 8) utf8.assign(reinterpret_cast<const char*>(data), count);
      XFree(data);
      if (!utf8.empty()) return utf8_to_utf16(utf8);
    }
    // The ICCCM name: Latin-1 text, or UTF-8 where a program says so.
    XTextProperty text{};
    std::u16string out;
    if (XGetWMName(query, w, &text) && text.value != nullptr) {
      if (text.encoding == utf8_atom) {
        out = utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(text.value), text.nitems));
      } else {
        for (unsigned long i = 0; i < text.nitems; ++i) out.push_back(static_cast<char16_t>(text.value[i]));
      }
      XFree(text.value);
    }
    return out;
  }

  std::u16string class_name(std::uintptr_t window) {
    std::lock_guard lk(query_mu);
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(query, static_cast<Window>(window), &hint)) return {};
    std::string out = hint.res_class != nullptr ? hint.res_class : "";
    if (out.empty() && hint.res_name != nullptr) out = hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return utf8_to_utf16(out);
  }

  // The window's frame around it, as the window manager reports it (left, right, top, bottom).
  std::array<long, 4> extents(Window w) {
    const auto e = items(w, extents_atom, XA_CARDINAL);
    if (e.size() != 4) return {0, 0, 0, 0};
    return {static_cast<long>(e[0]), static_cast<long>(e[1]), static_cast<long>(e[2]), static_cast<long>(e[3])};
  }

  // The outer rectangle: the window in root coordinates with its frame.
  bool rect(std::uintptr_t window, Rect* out) {
    std::lock_guard lk(query_mu);
    const Window w = static_cast<Window>(window);
    XWindowAttributes a;
    if (!XGetWindowAttributes(query, w, &a)) return false;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(query, w, root, 0, 0, &x, &y, &child)) return false;
    const auto [left, right, top, bottom] = extents(w);
    if (out) {
      out->left = static_cast<std::int32_t>(x - left);
      out->top = static_cast<std::int32_t>(y - top);
      out->right = static_cast<std::int32_t>(x + a.width + right);
      out->bottom = static_cast<std::int32_t>(y + a.height + bottom);
    }
    return true;
  }

  bool visible(std::uintptr_t window) {
    std::lock_guard lk(query_mu);
    const Window w = static_cast<Window>(window);
    XWindowAttributes a;
    if (!XGetWindowAttributes(query, w, &a)) return false;
    if (a.map_state == IsViewable) return true;
    // A minimized window is unmapped but still shown in the taskbar.
    const auto state = items(w, wm_state_atom, wm_state_atom);
    return !state.empty() && static_cast<long>(state[0]) == kIconicState;
  }

  void ask_manager(Window w, Atom type, std::array<long, 5> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(query, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(query);
  }

  bool move(std::uintptr_t window, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
            std::uint32_t flags) {
    Rect now;
    if (!rect(window, &now)) return false;
    std::lock_guard lk(query_mu);
    const Window w = static_cast<Window>(window);
    const auto [left, right, top, bottom] = extents(w);
    if (flags & SWP_NOMOVE) {
      x = now.left;
      y = now.top;
    }
    if (flags & SWP_NOSIZE) {
      cx = now.right - now.left;
      cy = now.bottom - now.top;
    }
    // The size asked for is the outer one; X has no window smaller than a pixel.
    const long width = std::max<long>(1, long{std::max(cx, 0)} - left - right);
    const long height = std::max<long>(1, long{std::max(cy, 0)} - top - bottom);
    if (supports(moveresize_atom)) {
      // North-west gravity: x and y place the frame's outer corner.
      const long how = NorthWestGravity | (0xF << 8) | (kSourcePager << 12);
      ask_manager(w, moveresize_atom, {how, x, y, width, height});
    } else {
      XMoveResizeWindow(query, w, x + static_cast<int>(left), y + static_cast<int>(top), static_cast<unsigned>(width),
                        static_cast<unsigned>(height));
      XFlush(query);
    }
    return true;
  }

  bool activate(std::uintptr_t window) {
    {
      std::lock_guard lk(query_mu);
      const Window w = static_cast<Window>(window);
      if (!ewmh.load()) {
        XRaiseWindow(query, w);
        XSetInputFocus(query, w, RevertToParent, CurrentTime);
        XSync(query, False);
        return true;
      }
      ask_manager(w, active_atom, {kSourcePager, CurrentTime, 0, 0, 0});
    }
    return await_active(window);
  }

  // Until the window manager names `window` its active window; it may refuse. True at once
  // without such a manager.
  bool await_active(std::uintptr_t window) {
    if (!ewmh.load()) return true;
    std::unique_lock lk(mu);
    return active_cv.wait_for(lk, kActivateTimeout, [&] { return active.load() == window || lost.load(); }) &&
           active.load() == window;
  }

  bool close(std::uintptr_t window) {
    std::lock_guard lk(query_mu);
    const Window w = static_cast<Window>(window);
    if (supports(close_atom)) {
      ask_manager(w, close_atom, {CurrentTime, kSourcePager, 0, 0, 0});
      return true;
    }
    // Without a window manager, only a program that takes part in the delete protocol can
    // be asked; nothing is ever killed.
    Atom* protocols = nullptr;
    int n = 0;
    bool deletes = false;
    if (XGetWMProtocols(query, w, &protocols, &n)) {
      for (int i = 0; i < n; ++i) deletes = deletes || protocols[i] == delete_atom;
      XFree(protocols);
    }
    if (!deletes) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols_atom;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(delete_atom);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(query, w, False, NoEventMask, &e);
    XFlush(query);
    return true;
  }

  void tell(std::uint32_t event, std::uintptr_t window) {
    std::vector<std::shared_ptr<EventHook>> list;
    {
      std::lock_guard lk(mu);
      list = hooks;
    }
    for (const auto& h : list) {
      if (event < h->min || event > h->max) continue;
      const std::function<void()> call = [&] {
        h->proc(h->handle, event, WindowHandle{window}, OBJID_WINDOW, CHILDID_SELF, 0, 0);
      };
      (void)sim::threads().run_on_thread(h->owner, call, kEventTimeout);
    }
  }

  // On the tracker's thread, after `active` has become `window`; whether its program is
  // another than the one noted before.
  bool note_front(std::uintptr_t window) {
    const ProcessId pid = window != 0 ? pid_on(watch, window) : 0;
    std::lock_guard lk(front_mu);
    const bool other = window != front_window || pid != front_pid;
    front_window = window;
    front_pid = pid;
    return other;
  }

  // The program of `window` when it is the one in front and its program is known, else 0.
  // The server gives a closed window's id again to a later client's window, and the tracker
  // may not have heard of the change yet: a program that has ended is never the answer.
  ProcessId front_pid_of(std::uintptr_t window) {
    if (window != active.load()) return 0;
    std::lock_guard lk(front_mu);
    if (window != front_window || process_is_gone(static_cast<long>(front_pid))) return 0;
    return front_pid;
  }

  void run() {
    pthread_setname_np(pthread_self(), "x11-windows");
    XSelectInput(watch, root, PropertyChangeMask);
    active.store(read_active(watch));
    note_front(active.load());
    XSync(watch, False);
    {
      std::lock_guard lk(mu);
      ready = true;
      ready_cv.notify_all();
    }
    const int fd = ConnectionNumber(watch);
    while (running.load() && !lost.load()) {
      while (running.load() && !lost.load() && XPending(watch) > 0) {
        XEvent ev;
        XNextEvent(watch, &ev);
        if (ev.type != PropertyNotify || ev.xproperty.atom != active_atom) continue;
        const std::uintptr_t now = read_active(watch);
        const std::uintptr_t before = active.exchange(now);
        // The same id can name a new window of another program (ids of closed windows are
        // given again, and the value is read after the changes in between): that is a new
        // front too.
        const bool moved = note_front(now) || now != before;
        if (moved) {
          std::lock_guard lk(mu);
          active_cv.notify_all();
        }
        if (!moved || now == 0) continue;
        tell(EVENT_SYSTEM_FOREGROUND, now);
      }
      if (lost.load()) break;
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        XNoOp(watch);
        XFlush(watch);
      }
    }
  }

  LResult run_subclasses(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
    std::shared_ptr<std::vector<Subclass>> chain;
    {
      std::lock_guard lk(mu);
      auto it = subclasses.find(window.value);
      if (it == subclasses.end() || it->second->empty()) return 0;
      chain = std::make_shared<std::vector<Subclass>>(*it->second);
    }
    auto* saved_chain = t_chain;
    const std::size_t saved_next = t_next;
    t_chain = chain.get();
    t_next = 1;
    const Subclass& first = chain->front();
    const LResult r = first.proc(window, message, wparam, lparam, first.id, first.ref);
    t_chain = saved_chain;
    t_next = saved_next;
    return r;
  }
};

namespace {
// A handle of the display, not one of the simulated windows, while the display answers.
bool real(const X11Windows::Impl& d, WindowHandle window) { return !d.lost.load() && window && !simulated(window); }
}  // namespace

X11Windows::X11Windows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<X11Windows> X11Windows::open(const std::string& display, platform::Windows& inner, std::string* why) {
  install_error_handlers();
  Display* watch = XOpenDisplay(display.c_str());
  Display* query = watch ? XOpenDisplay(display.c_str()) : nullptr;
  if (!query) {
    if (watch) XCloseDisplay(watch);
    if (why) *why = fmt::format("the display \"{}\" cannot be opened", display);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->inner = &inner;
  impl->watch = watch;
  impl->query = query;
  impl->root = DefaultRootWindow(watch);
  impl->active_atom = XInternAtom(watch, "_NET_ACTIVE_WINDOW", False);
  impl->pid_atom = XInternAtom(watch, "_NET_WM_PID", False);
  impl->client_list_atom = XInternAtom(watch, "_NET_CLIENT_LIST", False);
  impl->stacking_atom = XInternAtom(watch, "_NET_CLIENT_LIST_STACKING", False);
  impl->name_atom = XInternAtom(watch, "_NET_WM_NAME", False);
  impl->utf8_atom = XInternAtom(watch, "UTF8_STRING", False);
  impl->moveresize_atom = XInternAtom(watch, "_NET_MOVERESIZE_WINDOW", False);
  impl->close_atom = XInternAtom(watch, "_NET_CLOSE_WINDOW", False);
  impl->extents_atom = XInternAtom(watch, "_NET_FRAME_EXTENTS", False);
  impl->supported_atom = XInternAtom(watch, "_NET_SUPPORTED", False);
  impl->wm_state_atom = XInternAtom(watch, "WM_STATE", False);
  impl->protocols_atom = XInternAtom(watch, "WM_PROTOCOLS", False);
  impl->delete_atom = XInternAtom(watch, "WM_DELETE_WINDOW", False);
  int xres_event = 0, xres_error = 0, xres_major = 0, xres_minor = 0;
  impl->xres = XResQueryExtension(query, &xres_event, &xres_error) &&
               XResQueryVersion(query, &xres_major, &xres_minor) &&
               (xres_major > 1 || (xres_major == 1 && xres_minor >= 2));  // client ids came in 1.2
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  Impl* raw = impl.get();
  watch_connection(watch, [raw] { raw->lost.store(true); });
  watch_connection(query, [raw] { raw->lost.store(true); });
  std::unique_ptr<X11Windows> out(new X11Windows(std::move(impl)));
  raw->tracker = std::thread([raw] { raw->run(); });
  return out;
}

X11Windows::~X11Windows() { stop(); }

void X11Windows::stop() {
  Impl& d = *impl_;
  if (d.stopped) return;
  d.stopped = true;
  d.running.store(false);
  const std::uint64_t one = 1;
  (void)!write(d.wake_fd, &one, sizeof one);
  if (d.tracker.joinable()) d.tracker.join();
}

bool X11Windows::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lk(impl_->mu);
  return impl_->ready_cv.wait_for(lk, timeout, [&] { return impl_->ready; });
}

WindowHandle X11Windows::create_window(const WindowOptions& options) { return impl_->inner->create_window(options); }
bool X11Windows::destroy_window(WindowHandle window) { return impl_->inner->destroy_window(window); }

bool X11Windows::is_window(WindowHandle window) {
  Impl& d = *impl_;
  if (d.inner->is_window(window)) return true;
  {
    std::lock_guard lk(d.mu);
    if (d.subclasses.count(window.value) != 0) return true;
  }
  return !d.lost.load() && d.is_client(window.value);
}

bool X11Windows::enum_windows(const EnumWindowsProc& proc) {
  Impl& d = *impl_;
  if (d.lost.load()) return d.inner->enum_windows(proc);
  std::vector<Window> list;
  {
    std::lock_guard lk(d.query_mu);
    list = d.clients();
  }
  // Without the lock: the procedure asks about each window.
  for (Window w : list)
    if (!proc(WindowHandle{static_cast<std::uintptr_t>(w)})) break;
  return true;
}

std::u16string X11Windows::get_window_text(WindowHandle window) {
  if (!real(*impl_, window)) return impl_->inner->get_window_text(window);
  return impl_->title(window.value);
}

std::u16string X11Windows::get_class_name(WindowHandle window) {
  if (!real(*impl_, window)) return impl_->inner->get_class_name(window);
  return impl_->class_name(window.value);
}

bool X11Windows::get_window_rect(WindowHandle window, Rect* rect) {
  if (!real(*impl_, window)) return impl_->inner->get_window_rect(window, rect);
  if (impl_->rect(window.value, rect)) return true;
  set_last_error(error_code::kInvalidWindowHandle);
  return false;
}

bool X11Windows::set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
  if (!real(*impl_, window)) return impl_->inner->set_window_pos(window, insert_after, x, y, cx, cy, flags);
  if (impl_->move(window.value, x, y, cx, cy, flags)) return true;
  set_last_error(error_code::kInvalidWindowHandle);
  return false;
}

WindowHandle X11Windows::get_foreground_window() {
  Impl& d = *impl_;
  if (d.lost.load()) return d.inner->get_foreground_window();
  if (const std::uintptr_t a = d.active.load(); a != 0) return WindowHandle{a};
  if (d.ewmh.load()) return WindowHandle{};
  return WindowHandle{d.focus_top_level()};
}

ThreadId X11Windows::get_window_thread_process_id(WindowHandle window, ProcessId* process) {
  Impl& d = *impl_;
  if (!window || simulated(window) || d.lost.load()) return d.inner->get_window_thread_process_id(window, process);
  ProcessId pid = d.front_pid_of(window.value);
  if (pid == 0) pid = d.pid_of(window.value);
  if (pid == 0) return d.inner->get_window_thread_process_id(window, process);
  if (process) *process = pid;
  return pid;  // the process's main thread carries its id
}

bool X11Windows::show_window(WindowHandle window, int command) { return impl_->inner->show_window(window, command); }
bool X11Windows::is_iconic(WindowHandle window) { return impl_->inner->is_iconic(window); }
bool X11Windows::is_zoomed(WindowHandle window) { return impl_->inner->is_zoomed(window); }
bool X11Windows::is_window_visible(WindowHandle window) {
  if (!real(*impl_, window)) return impl_->inner->is_window_visible(window);
  return impl_->inner->is_window_visible(window) || impl_->visible(window.value);
}

bool X11Windows::set_foreground_window(WindowHandle window) {
  // A window of another program is activated on the display itself; the call returns once
  // it has the focus and the tracker knows it as the active window.
  if (WindowKeys* keys = window_keys(); keys != nullptr && !simulated(window) && keys->exists(window.value))
    return keys->activate(window.value) && impl_->await_active(window.value);
  if (impl_->inner->set_foreground_window(window)) return true;
  if (!real(*impl_, window) || !impl_->is_client(window.value)) return false;
  return impl_->activate(window.value);
}
bool X11Windows::bring_window_to_top(WindowHandle window) { return impl_->inner->bring_window_to_top(window); }
bool X11Windows::attach_thread_input(ThreadId attach, ThreadId attach_to, bool do_attach) {
  return impl_->inner->attach_thread_input(attach, attach_to, do_attach);
}

HookHandle X11Windows::set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, WinEventProc proc,
                                          ProcessId process, ThreadId thread, std::uint32_t flags) {
  (void)process;
  (void)thread;
  (void)flags;
  if (!proc || event_min > event_max) {
    set_last_error(error_code::kInvalidParameter);
    return 0;
  }
  auto hook = std::make_shared<EventHook>();
  hook->min = event_min;
  hook->max = event_max;
  hook->proc = std::move(proc);
  hook->owner = threads().current_thread_id();
  std::lock_guard lk(impl_->mu);
  hook->handle = impl_->next_hook++;
  impl_->hooks.push_back(hook);
  return hook->handle;
}

bool X11Windows::unhook_win_event(HookHandle hook) {
  if (hook < kHookBase) return impl_->inner->unhook_win_event(hook);
  std::lock_guard lk(impl_->mu);
  const auto before = impl_->hooks.size();
  std::erase_if(impl_->hooks, [&](const auto& h) { return h->handle == hook; });
  if (impl_->hooks.size() == before) {
    set_last_error(error_code::kInvalidHandle);
    return false;
  }
  return true;
}

bool X11Windows::set_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id,
                                     std::uintptr_t ref_data) {
  if (simulated(window)) return impl_->inner->set_window_subclass(window, proc, subclass_id, ref_data);
  if (!window || proc == nullptr) {
    set_last_error(error_code::kInvalidParameter);
    return false;
  }
  std::lock_guard lk(impl_->mu);
  auto& slot = impl_->subclasses[window.value];
  auto next = std::make_shared<std::vector<Subclass>>(slot ? *slot : std::vector<Subclass>{});
  for (auto& s : *next)
    if (s.proc == proc && s.id == subclass_id) {
      s.ref = ref_data;
      slot = std::move(next);
      return true;
    }
  next->insert(next->begin(), Subclass{proc, subclass_id, ref_data});
  slot = std::move(next);
  return true;
}

bool X11Windows::remove_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id) {
  if (simulated(window)) return impl_->inner->remove_window_subclass(window, proc, subclass_id);
  std::lock_guard lk(impl_->mu);
  auto it = impl_->subclasses.find(window.value);
  if (it == impl_->subclasses.end()) return false;
  auto next = std::make_shared<std::vector<Subclass>>(*it->second);
  const auto before = next->size();
  std::erase_if(*next, [&](const Subclass& s) { return s.proc == proc && s.id == subclass_id; });
  const bool removed = next->size() != before;
  it->second = std::move(next);
  return removed;
}

LResult X11Windows::def_subclass_proc(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  if (t_chain == nullptr) return impl_->inner->def_subclass_proc(window, message, wparam, lparam);
  if (t_next >= t_chain->size()) return 0;  // the toolkit's window has no procedure of ours
  const Subclass s = (*t_chain)[t_next++];
  return s.proc(window, message, wparam, lparam, s.id, s.ref);
}

LResult X11Windows::send_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  if (simulated(window)) return impl_->inner->send_message(window, message, wparam, lparam);
  return impl_->run_subclasses(window, message, wparam, lparam);
}

bool X11Windows::post_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  if (simulated(window) || window == HWND_BROADCAST) return impl_->inner->post_message(window, message, wparam, lparam);
  bool subclassed = false;
  {
    std::lock_guard lk(impl_->mu);
    subclassed = impl_->subclasses.count(window.value) != 0;
  }
  if (!subclassed) {
    // Another program's window: key messages reach it as X key events, a close request
    // goes through the window manager.
    if (message == WM_CLOSE && real(*impl_, window) && impl_->is_client(window.value))
      return impl_->close(window.value);
    if (WindowKeys* keys = window_keys(); keys != nullptr && real(*impl_, window) && keys->exists(window.value))
      return keys->post_key_message(window.value, message, wparam, lparam);
    return impl_->inner->post_message(window, message, wparam, lparam);
  }
  // No queue of ours behind the toolkit's window: its procedures run at once, here.
  (void)impl_->run_subclasses(window, message, wparam, lparam);
  return true;
}

}  // namespace vornic::platform::x11
