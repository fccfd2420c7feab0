/*
 * Simulates top-level windows: their handles, z-order, foreground, messages, subclasses and event
 * hooks, all kept in the shared world under its mutex. Each operation locks the world, looks the
 * window up by handle, and sets the last error in many of the cases where it is missing. Messages
 * take one of two paths: windows of simulated programs just record them, while windows of real
 * threads have them queued or run through subclasses and procedure on the owning thread.
 * Procedures and enumeration callbacks are called without the lock, so what they need is copied
 * beforehand. Several calls are also logged for tests to read back, and the control methods change
 * the same state while bypassing the foreground rule and the log.
 */
#include "platform/sim/windows.h"

#include <algorithm>
#include <limits>

#include "platform/error.h"
#include "platform/sim/world.h"
#include "platform/utf16.h"

namespace vornic::platform::sim {

namespace detail {

namespace {

// A message on its way through a window's subclasses to its own procedure. The chain is a
// copy, so a subclass that removes itself (as on WM_NCDESTROY) does not disturb it.
struct Dispatch {
  WindowHandle window;
  std::vector<Window::Subclass> chain;
  WindowProc base;
};
// Marks which subclass of a dispatch is running, so that def_subclass_proc knows where to
// continue.
struct Level {
  const Dispatch* d;
  std::size_t index;
};
// Innermost subclass call on this thread, or null when none is running or a base procedure is. It
// points into stack frames of run_from, so it is valid only while they are active.
thread_local Level* t_level = nullptr;

// Restores the previous level on exit, which keeps nested sends right: when an inner message
// returns, the outer subclass can still pass its own message on.
struct LevelScope {
  Level* prev;
  explicit LevelScope(Level* now) : prev(t_level) { t_level = now; }
  ~LevelScope() { t_level = prev; }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;
};

// Runs entry `i` only; later entries run when that one calls def_subclass_proc. With two
// subclasses, index 0 leads to 1 and then to 2, which is past the end and reaches the base
// procedure. A subclass that does not pass the message on ends it there. Being noexcept, it
// terminates the program if a procedure throws.
LResult run_from(const Dispatch& d, std::size_t i, std::uint32_t message, WParam wp, LParam lp) noexcept {
  if (i < d.chain.size()) {
    Level level{&d, i};
    LevelScope scope(&level);
    const Window::Subclass& sc = d.chain[i];
    return sc.proc(d.window, message, wp, lp, sc.id, sc.ref_data);
  }
  // Hides the calling subclass while the base procedure runs, since that procedure has no place in
  // the chain.
  LevelScope scope(nullptr);
  return d.base ? d.base(d.window, message, wp, lp) : 0;
}

// For a window whose thread is fake or gone, stores the message on the window and returns true,
// which tells the caller that delivery is done. Returns false when a real thread must handle it.
// The world lock must be held.
bool record_if_program(Window& win, std::uint32_t message, WParam wp, LParam lp) {
  ThreadState* t = find_thread(win.thread);
  if (t && !t->fake) return false;
  win.messages.push_back(Message{win.handle, message, wp, lp, world().tick});
  return true;
}

// Arguments and result slot of a send that crosses threads. It lives on the sender's stack, and
// its address travels as the call's context.
struct SendFrame {
  WindowHandle window;
  std::uint32_t message;
  WParam wparam;
  LParam lparam;
  LResult result;
};

}  // namespace

// Delivers a message on the calling thread. Everything needed is copied under the lock, and the
// chain then runs without it, so procedures can call back into the platform or even destroy the
// window. Callers must have released the lock. A missing window and a recorded message both give
// 0.
LResult invoke_window(WindowHandle window, std::uint32_t message, WParam wp, LParam lp) {
  Dispatch d;
  {
    Lock lk(world().mu);
    Window* win = find_window(window);
    if (!win) return 0;
    if (record_if_program(*win, message, wp, lp)) return 0;
    d.window = window;
    d.chain = win->subclasses;
    d.base = win->procedure;
  }
  return run_from(d, 0, message, wp, lp);
}

namespace {

// Runs on the thread that owns the window, while the sender waits in run_on.
void send_trampoline(void* p) noexcept {
  auto* f = static_cast<SendFrame*>(p);
  f->result = invoke_window(f->window, f->message, f->wparam, f->lparam);
}

// Attachments are stored in the order they were made, but joined input works both ways, so both
// orders are tried.
bool attached_locked(ThreadId a, ThreadId b) {
  const auto& s = world().attachments;
  return s.count({a, b}) || s.count({b, a});
}

// With the lock off, or with no live foreground window, anyone may take the foreground. Otherwise
// the caller must belong to the foreground window's process or be attached to its thread: a thread
// 3 of another process is refused while thread 7 holds the foreground, until 3 and 7 are attached.
bool may_take_foreground(const ThreadState& me) {
  World& w = world();
  if (!w.foreground_lock) return true;
  const Window* fg = find_window(w.foreground);
  if (!fg) return true;
  return fg->process == me.process || attached_locked(me.id, fg->thread);
}

void log_call(WindowCall call) { world().window_calls.push_back(std::move(call)); }

// Gives `win` the next handle and puts it on top of the z-order (world lock held).
WindowHandle add_on_top(World& w, Window win) {
  win.handle = WindowHandle{w.next_window};
  w.next_window += 0x10;
  // Copied out first, because `win` is moved into the map on the next line.
  const WindowHandle h = win.handle;
  w.windows.emplace(h.value, std::move(win));
  w.z_order.insert(w.z_order.begin(), h);
  changed();
  return h;
}

}  // namespace
}  // namespace detail

using namespace detail;

// The calling thread becomes the owner, so messages for the window are handled there and only that
// thread may destroy or subclass it. The new window goes on top of the z-order, but this does not
// make it the foreground window.
WindowHandle SimWindows::create_window(const WindowOptions& options) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  Window win;
  win.thread = me.id;
  win.process = me.process;
  win.title = options.title;
  win.visible = options.visible;
  win.procedure = options.procedure;
  return add_on_top(w, std::move(win));
}

bool SimWindows::destroy_window(WindowHandle window) {
  World& w = world();
  {
    Lock lk(w.mu);
    Window* win = find_window(window);
    if (!win) {
      set_last_error(error_code::kInvalidWindowHandle);
      return false;
    }
    // Only the owner may destroy a window, which also means the two messages below run on the
    // right thread.
    if (win->thread != self(lk).id) {
      set_last_error(error_code::kAccessDenied);
      return false;
    }
  }
  // Both messages go out while the window is still registered, so its procedures can query it and
  // remove their subclasses. The lock is dropped for them and taken again for the removal.
  invoke_window(window, WM_DESTROY, 0, 0);
  invoke_window(window, WM_NCDESTROY, 0, 0);
  Lock lk(w.mu);
  remove_window_locked(window, lk);
  return true;
}

bool SimWindows::is_window(WindowHandle window) {
  Lock lk(world().mu);
  return find_window(window) != nullptr;
}

bool SimWindows::enum_windows(const EnumWindowsProc& proc) {
  std::vector<WindowHandle> order;
  int fail_after = -1;
  {
    Lock lk(world().mu);
    // A snapshot, so the procedure may create, close or reorder windows without upsetting the
    // loop. A handle can therefore be stale by the time it is reported.
    order = world().z_order;
    fail_after = world().enum_windows_fail_after;
  }
  // Called without the lock: the procedure asks about the windows it is told of.
  int reported = 0;
  for (WindowHandle h : order) {
    // Checked before each window: 0 fails before the first, 2 after two have been reported, and a
    // negative value never. With exactly two windows, a value of 2 does not fail, as the loop ends
    // first.
    if (fail_after >= 0 && reported == fail_after) {
      set_last_error(error_code::kNotEnoughMemory);
      return false;
    }
    ++reported;
    if (!proc(h)) break;
  }
  return true;
}

std::u16string SimWindows::get_window_text(WindowHandle window) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  if (!win) {
    set_last_error(error_code::kInvalidWindowHandle);
    return {};
  }
  // An explicit UTF-16 title wins over the UTF-8 one, which is converted only when there is none.
  return win->title_utf16 ? *win->title_utf16 : utf8_to_utf16(win->title);
}

bool SimWindows::get_window_rect(WindowHandle window, Rect* rect) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  if (!win) {
    set_last_error(error_code::kInvalidWindowHandle);
    return false;
  }
  // A null `rect` is allowed and turns the call into a mere check that the window exists.
  if (rect) *rect = win->rect;
  return true;
}

bool SimWindows::set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  Window* win = find_window(window);
  if (!win) {
    set_last_error(error_code::kInvalidWindowHandle);
    log_call({"SetWindowPos", me.id, window, flags, 0, 0, false});
    return false;
  }
  Rect& r = win->rect;
  // The size is taken before the position changes, so a move without resizing keeps it: a left of
  // 10 and right of 110 moved to x 50 gives 50 and 150. It is computed in 64 bits because two
  // 32-bit edges can lie further apart than 32 bits hold. Negative sizes become 0.
  const std::int64_t width = (flags & SWP_NOSIZE) ? std::int64_t{r.right} - r.left : std::max(cx, 0);
  const std::int64_t height = (flags & SWP_NOSIZE) ? std::int64_t{r.bottom} - r.top : std::max(cy, 0);
  if (!(flags & SWP_NOMOVE)) {
    r.left = x;
    r.top = y;
  }
  // Edges past the coordinate range stop at its end.
  auto edge = [](std::int64_t v) {
    // For example, a left of 2147483000 plus a width of 1000 stops at 2147483647 instead of
    // wrapping to a negative edge.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  r.right = edge(r.left + width);
  r.bottom = edge(r.top + height);
  if (!(flags & SWP_NOZORDER)) {
    auto& z = w.z_order;
    // Removed first so that the window appears once in the order. In A, B, C, placing C after A
    // gives A, C, B. If `insert_after` is not in the list, the window goes on top, and that
    // includes a window placed after itself.
    z.erase(std::remove(z.begin(), z.end(), window), z.end());
    auto at = std::find(z.begin(), z.end(), insert_after);
    z.insert(at == z.end() ? z.begin() : at + 1, window);
  }
  // A refused activation is silent: the move still counts as done and is logged as successful.
  if (!(flags & SWP_NOACTIVATE) && may_take_foreground(me)) set_foreground_locked(window, lk);
  log_call({"SetWindowPos", me.id, window, flags, 0, 0, true});
  changed();
  return true;
}

WindowHandle SimWindows::get_foreground_window() {
  Lock lk(world().mu);
  return world().foreground;
}

ThreadId SimWindows::get_window_thread_process_id(WindowHandle window, ProcessId* process) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  if (!win) {
    set_last_error(error_code::kInvalidWindowHandle);
    // Clears the output too, so a caller that ignores the return value does not read an old
    // process id.
    if (process) *process = 0;
    return 0;
  }
  if (process) *process = win->process;
  return win->thread;
}

bool SimWindows::show_window(WindowHandle window, int command) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  Window* win = find_window(window);
  if (!win) {
    set_last_error(error_code::kInvalidWindowHandle);
    log_call({"ShowWindow", me.id, window, command, 0, 0, false});
    return false;
  }
  // The result is the earlier visibility, not success: showing a hidden window returns false, just
  // as an unknown handle does. Only the latter sets the last error here.
  const bool was_visible = win->visible;
  // Returns whether the window was minimized, so the end event is raised only on a real change and
  // the caller can tell a restore from a plain show.
  auto unminimize = [&] {
    if (!win->minimized) return false;
    win->minimized = false;
    raise_win_event(EVENT_SYSTEM_MINIMIZEEND, window, lk);
    return true;
  };
  auto activate = [&] {
    if (may_take_foreground(me)) set_foreground_locked(window, lk);
  };
  switch (command) {
    case SW_HIDE:
      win->visible = false;
      foreground_to_next(window, lk);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      win->visible = true;
      // A window minimized from the maximized state comes back maximized.
      if (unminimize())
        win->maximized = win->restore_maximized;
      else
        win->maximized = false;
      activate();
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      win->visible = true;
      // Minimizing again raises no second event and leaves the remembered maximized state alone.
      if (!win->minimized) {
        win->restore_maximized = win->maximized;
        win->minimized = true;
        raise_win_event(EVENT_SYSTEM_MINIMIZESTART, window, lk);
      }
      foreground_to_next(window, lk);
      break;
    case SW_SHOWMAXIMIZED:
      win->visible = true;
      // The remembered state does not matter here, as the window ends up maximized either way.
      unminimize();
      win->maximized = true;
      activate();
      break;
    case SW_SHOW:
      win->visible = true;
      activate();
      break;
    case SW_SHOWNOACTIVATE:
    case SW_SHOWNA: win->visible = true; break;
    // Other commands change nothing but are still logged and return the visibility.
    default: break;
  }
  log_call({"ShowWindow", me.id, window, command, 0, 0, was_visible});
  changed();
  return was_visible;
}

bool SimWindows::is_iconic(WindowHandle window) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  return win && win->minimized;
}

bool SimWindows::is_zoomed(WindowHandle window) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  // The maximized flag stays set while a window is minimized, so both flags are needed to tell
  // what is on screen.
  return win && win->maximized && !win->minimized;
}

bool SimWindows::is_window_visible(WindowHandle window) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  return win && win->visible;
}

bool SimWindows::set_foreground_window(WindowHandle window) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  // Fails for an unknown window or when the foreground rule refuses the caller. Only the unknown
  // window sets the last error, so a refusal shows only in the return value and the log.
  bool ok = find_window(window) != nullptr && may_take_foreground(me);
  if (ok)
    set_foreground_locked(window, lk);
  else if (!find_window(window))
    set_last_error(error_code::kInvalidWindowHandle);
  log_call({"SetForegroundWindow", me.id, window, 0, 0, 0, ok});
  return ok;
}

// Changes the z-order only. The foreground window stays as it is, so the foreground rule is not
// consulted.
bool SimWindows::bring_window_to_top(WindowHandle window) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  const bool ok = find_window(window) != nullptr;
  if (ok) {
    auto& z = w.z_order;
    z.erase(std::remove(z.begin(), z.end(), window), z.end());
    z.insert(z.begin(), window);
    changed();
  } else {
    set_last_error(error_code::kInvalidWindowHandle);
  }
  log_call({"BringWindowToTop", me.id, window, 0, 0, 0, ok});
  return ok;
}

bool SimWindows::attach_thread_input(ThreadId attach, ThreadId attach_to, bool do_attach) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  // Both threads must be known and distinct. Attaching a pair twice still stores it once, so one
  // detach ends it. Detaching needs the ids in the order they were attached, although the
  // foreground rule accepts either order.
  bool ok = attach != attach_to && find_thread(attach) && find_thread(attach_to);
  if (ok) {
    if (do_attach)
      w.attachments.insert({attach, attach_to});
    else
      ok = w.attachments.erase({attach, attach_to}) > 0;
  }
  if (!ok) set_last_error(error_code::kInvalidParameter);
  log_call({"AttachThreadInput", me.id, WindowHandle{}, do_attach ? 1 : 0, attach, attach_to, ok});
  changed();
  return ok;
}

HookHandle SimWindows::set_win_event_hook(std::uint32_t event_min, std::uint32_t event_max, WinEventProc proc,
                                          ProcessId process, ThreadId thread, std::uint32_t flags) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  // Checked before the arguments, so an injected failure counts down even for a call that would be
  // rejected anyway. A negative count stays in force.
  if (w.win_event_hook_failures != 0) {
    if (w.win_event_hook_failures > 0) --w.win_event_hook_failures;
    set_last_error(error_code::kAccessDenied);
    return 0;
  }
  if (!proc || event_min > event_max) {
    set_last_error(error_code::kInvalidParameter);
    return 0;
  }
  // Shared, so that code holding a hook keeps it valid after it leaves the list.
  auto h = std::make_shared<WinEventHook>();
  h->handle = w.next_hook;
  w.next_hook += 4;
  h->event_min = event_min;
  h->event_max = event_max;
  h->proc = std::move(proc);
  h->process = process;
  h->thread = thread;
  h->flags = flags;
  h->owner = me.id;
  h->owner_process = me.process;
  w.win_event_hooks.push_back(h);
  changed();
  return h->handle;
}

bool SimWindows::unhook_win_event(HookHandle hook) {
  World& w = world();
  Lock lk(w.mu);
  auto it = std::find_if(w.win_event_hooks.begin(), w.win_event_hooks.end(),
                         [&](const auto& h) { return h->handle == hook; });
  if (it == w.win_event_hooks.end()) {
    set_last_error(error_code::kInvalidHookHandle);
    return false;
  }
  (*it)->alive = false;
  // Erasing only drops the list's reference. Whoever still holds the hook can tell from the
  // cleared alive flag that it was removed.
  w.win_event_hooks.erase(it);
  changed();
  return true;
}

bool SimWindows::set_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id,
                                     std::uintptr_t ref_data) {
  Lock lk(world().mu);
  Window* win = find_window(window);
  // Only the owning thread may subclass a window; failures here return false without setting the
  // last error.
  if (!win || !proc || win->thread != self(lk).id) return false;
  for (auto& sc : win->subclasses) {
    // A procedure and an id together identify a subclass, so one procedure can be installed
    // several times under different ids. An update keeps its place in the chain.
    if (sc.proc == proc && sc.id == subclass_id) {
      sc.ref_data = ref_data;  // installing again updates the reference data
      return true;
    }
  }
  // The newest goes first and so sees messages first: after installing A and then B, a message
  // visits B, A and then the window's own procedure.
  win->subclasses.insert(win->subclasses.begin(), Window::Subclass{proc, subclass_id, ref_data});
  changed();
  return true;
}

// Needs both the procedure and the id it was installed with. Unlike installing, it does not check
// the calling thread.
bool SimWindows::remove_window_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t subclass_id) {
  Lock lk(world().mu);
  Window* win = find_window(window);
  if (!win) return false;
  auto& v = win->subclasses;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& sc) { return sc.proc == proc && sc.id == subclass_id; });
  if (it == v.end()) return false;
  v.erase(it);
  changed();
  return true;
}

LResult SimWindows::def_subclass_proc(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  // Inside a subclass of this same window, carries on with the next entry of the running copy. The
  // message and its parameters may differ from those received, as they are passed on as given.
  if (t_level && t_level->d->window == window)
    return run_from(*t_level->d, t_level->index + 1, message, wparam, lparam);
  Dispatch d;
  {
    Lock lk(world().mu);
    Window* win = find_window(window);
    if (!win) return 0;
    d.window = window;
    // With no subclass of this window running, the chain stays empty and the message goes straight
    // to the window's own procedure.
    d.base = win->procedure;
  }
  return run_from(d, 0, message, wparam, lparam);
}

// Takes one of three routes: a program's window records the message and gives 0, a window of the
// calling thread runs it directly, and one of another thread has it run there while the sender
// waits.
LResult SimWindows::send_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  World& w = world();
  Lock lk(w.mu);
  Window* win = find_window(window);
  if (!win) {
    set_last_error(error_code::kInvalidWindowHandle);
    return 0;
  }
  if (record_if_program(*win, message, wparam, lparam)) return 0;
  auto it = w.threads.find(win->thread);
  if (win->thread == self(lk).id || it == w.threads.end()) {
    // The procedure may lock the world itself, so the lock must go before the direct call.
    lk.unlock();
    return invoke_window(window, message, wparam, lparam);
  }
  // Keeps the owner's state alive through the wait, even if that thread ends and leaves the table.
  std::shared_ptr<ThreadState> owner = it->second;
  SendFrame frame{window, message, wparam, lparam, 0};
  Call call;
  call.fn = &send_trampoline;
  call.ctx = &frame;
  // The result slot starts at 0, and that is what the sender gets if the procedure never ran.
  run_on(*owner, call, lk, kDefaultWait);
  return frame.result;
}

bool SimWindows::post_message(WindowHandle window, std::uint32_t message, WParam wparam, LParam lparam) {
  World& w = world();
  Lock lk(w.mu);
  if (window == HWND_BROADCAST) {
    // Each window gets its own copy carrying its own handle, so a thread with three windows finds
    // three messages in its queue. Windows of programs record theirs instead. The broadcast
    // succeeds even when there are no windows.
    for (WindowHandle h : w.z_order) {
      Window* each = find_window(h);
      if (!each || record_if_program(*each, message, wparam, lparam)) continue;
      if (ThreadState* t = find_thread(each->thread)) {
        t->posted.push_back(Message{h, message, wparam, lparam, w.tick});
        t->cv.notify_all();
      }
    }
    changed();
    return true;
  }
  Window* win = find_window(window);
  if (!win) {
    set_last_error(error_code::kInvalidWindowHandle);
    return false;
  }
  if (record_if_program(*win, message, wparam, lparam)) return true;
  ThreadState* t = find_thread(win->thread);
  if (!t) return false;
  // Queued for the owning thread, which runs the procedure only when it takes the message and
  // dispatches it.
  t->posted.push_back(Message{window, message, wparam, lparam, w.tick});
  t->cv.notify_all();
  changed();
  return true;
}

WindowHandle SimWindows::add_window(const WindowSpec& spec) {
  World& w = world();
  Lock lk(w.mu);
  const ThreadState& me = self(lk);
  const Process* proc = nullptr;
  for (const auto& p : w.processes)
    if (p.pid == spec.process) proc = &p;
  // A window needs a known process; for an unknown one the result is the empty handle.
  if (!proc) return WindowHandle{};
  Window win;
  win.process = spec.process;
  // An explicit thread wins. Without one, a window of our own process belongs to the calling
  // thread, and one of another process to that process's main thread.
  win.thread = spec.thread != 0 ? spec.thread : (spec.process == w.own_pid ? me.id : proc->main_thread);
  win.title = spec.title;
  win.title_utf16 = spec.title_utf16;
  win.rect = spec.rect;
  win.visible = spec.visible;
  win.minimized = spec.minimized;
  win.maximized = spec.maximized;
  // Lets a window that is added both minimized and maximized come back maximized when restored.
  win.restore_maximized = spec.maximized;
  return add_on_top(w, std::move(win));
}

void SimWindows::set_foreground(WindowHandle window) {
  Lock lk(world().mu);
  // An empty handle is accepted and passed on, while a handle to a missing window is ignored and
  // leaves the foreground as it was.
  if (window && !find_window(window)) return;
  set_foreground_locked(window, lk);
}

// Minimizes as if from outside the program: the state changes and event match show_window, but
// nothing is logged and the visibility stays as it is.
void SimWindows::minimize(WindowHandle window) {
  Lock lk(world().mu);
  Window* win = find_window(window);
  if (!win || win->minimized) return;
  win->restore_maximized = win->maximized;
  win->minimized = true;
  raise_win_event(EVENT_SYSTEM_MINIMIZESTART, window, lk);
  foreground_to_next(window, lk);
}

// Unlike show_window, takes the foreground whatever the foreground rule says, and leaves a
// maximized window maximized if it was not minimized.
void SimWindows::restore(WindowHandle window) {
  Lock lk(world().mu);
  Window* win = find_window(window);
  if (!win) return;
  win->visible = true;
  if (win->minimized) {
    win->minimized = false;
    win->maximized = win->restore_maximized;
    raise_win_event(EVENT_SYSTEM_MINIMIZEEND, window, lk);
  }
  set_foreground_locked(window, lk);
}

// Works from any thread, without the ownership check and the two messages that destroy_window
// sends.
void SimWindows::close(WindowHandle window) {
  Lock lk(world().mu);
  remove_window_locked(window, lk);
}

void SimWindows::set_title(WindowHandle window, const std::string& title) {
  Lock lk(world().mu);
  if (Window* win = find_window(window)) {
    win->title = title;
    // Without this, get_window_text would go on returning the old UTF-16 title.
    win->title_utf16.reset();
    changed();
  }
}

void SimWindows::fail_enum_windows_after(int count) {
  Lock lk(world().mu);
  world().enum_windows_fail_after = count;
}

void SimWindows::set_foreground_lock(bool on) {
  Lock lk(world().mu);
  world().foreground_lock = on;
}

WindowState SimWindows::state(WindowHandle window) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  // An unknown window gives a default state, while the leading true below marks one that exists.
  if (!win) return {};
  return WindowState{true,        win->visible, win->minimized, win->maximized && !win->minimized,
                     win->thread, win->process, win->title,     win->subclasses.size(),
                     win->rect};
}

std::vector<WindowHandle> SimWindows::z_order() {
  Lock lk(world().mu);
  return world().z_order;
}

bool SimWindows::attached(ThreadId a, ThreadId b) {
  Lock lk(world().mu);
  return attached_locked(a, b);
}

std::vector<WindowCall> SimWindows::calls() {
  Lock lk(world().mu);
  return world().window_calls;
}

void SimWindows::clear_calls() {
  Lock lk(world().mu);
  world().window_calls.clear();
}

// Holds only what was recorded instead of delivered, so messages handled by a live real thread do
// not appear here.
std::vector<Message> SimWindows::messages_of(WindowHandle window) {
  Lock lk(world().mu);
  const Window* win = find_window(window);
  return win ? win->messages : std::vector<Message>{};
}

void SimWindows::fail_win_event_hook(int count) {
  Lock lk(world().mu);
  world().win_event_hook_failures = count;
}

std::size_t SimWindows::win_event_hook_count() {
  Lock lk(world().mu);
  return world().win_event_hooks.size();
}

// Never destroyed, so threads that outlive main's statics can still call it.
SimWindows& windows() {
  static SimWindows* w = new SimWindows();
  return *w;
}

}  // namespace vornic::platform::sim
