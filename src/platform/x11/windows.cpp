#include "platform/x11/windows.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
#include "platform/threads.h"
#include "platform/x11/window_keys.h"
#include "platform/x11/x_errors.h"

// Xlib last: its macros (Status, Bool, None) would rewrite the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vornic::platform::x11 {

namespace {

constexpr HookHandle kHookBase = 0x7F000000;
constexpr std::chrono::milliseconds kEventTimeout{1000};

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
  std::atomic<std::uintptr_t> active{0};
  std::atomic<bool> ewmh{false};

  std::mutex mu;
  std::vector<std::shared_ptr<EventHook>> hooks;
  HookHandle next_hook = kHookBase;
  std::map<std::uintptr_t, std::shared_ptr<std::vector<Subclass>>> subclasses;
  std::condition_variable ready_cv;
  bool ready = false;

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
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ProcessId pid = 0;
    if (XGetWindowProperty(query, static_cast<Window>(window), pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && count == 1) pid = static_cast<ProcessId>(*reinterpret_cast<unsigned long*>(data));
      XFree(data);
    }
    return pid;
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

  void run() {
    pthread_setname_np(pthread_self(), "x11-windows");
    XSelectInput(watch, root, PropertyChangeMask);
    active.store(read_active(watch));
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
        if (now == active.exchange(now) || now == 0) continue;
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
  if (impl_->inner->is_window(window)) return true;
  std::lock_guard lk(impl_->mu);
  return impl_->subclasses.count(window.value) != 0;
}

bool X11Windows::enum_windows(const EnumWindowsProc& proc) { return impl_->inner->enum_windows(proc); }
std::u16string X11Windows::get_window_text(WindowHandle window) { return impl_->inner->get_window_text(window); }
bool X11Windows::get_window_rect(WindowHandle window, Rect* rect) { return impl_->inner->get_window_rect(window, rect); }
bool X11Windows::set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
  return impl_->inner->set_window_pos(window, insert_after, x, y, cx, cy, flags);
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
  const ProcessId pid = d.pid_of(window.value);
  if (pid == 0) return d.inner->get_window_thread_process_id(window, process);
  if (process) *process = pid;
  return pid;  // the process's main thread carries its id
}

bool X11Windows::show_window(WindowHandle window, int command) { return impl_->inner->show_window(window, command); }
bool X11Windows::is_iconic(WindowHandle window) { return impl_->inner->is_iconic(window); }
bool X11Windows::is_zoomed(WindowHandle window) { return impl_->inner->is_zoomed(window); }
bool X11Windows::is_window_visible(WindowHandle window) { return impl_->inner->is_window_visible(window); }
bool X11Windows::set_foreground_window(WindowHandle window) {
  // A window of another program is activated on the display itself.
  if (WindowKeys* keys = window_keys(); keys != nullptr && !simulated(window) && keys->exists(window.value))
    return keys->activate(window.value);
  return impl_->inner->set_foreground_window(window);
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
  if (simulated(window)) return impl_->inner->post_message(window, message, wparam, lparam);
  {
    std::lock_guard lk(impl_->mu);
    if (!impl_->subclasses.count(window.value)) {
      // Key messages to a window of another program reach it as X key events.
      if (WindowKeys* keys = window_keys(); keys != nullptr && keys->exists(window.value))
        return keys->post_key_message(window.value, message, wparam, lparam);
      return impl_->inner->post_message(window, message, wparam, lparam);
    }
  }
  // No queue of ours behind the toolkit's window: its procedures run at once, here.
  (void)impl_->run_subclasses(window, message, wparam, lparam);
  return true;
}

}  // namespace vornic::platform::x11
