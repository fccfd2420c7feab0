/*
 * Keeps the one shared World behind its mutex and moves work between threads through it. A caller
 * in run_on queues a Call on the target thread and sleeps; the target runs it from pump, which
 * message_step calls before it looks at posted messages. raise_win_event queues window events for
 * the same pump, but nobody sleeps until one of them is delivered. Functions that take a Lock need
 * the mutex held on entry; run_on and pump let go of it while they wait or run callbacks, so world
 * state may differ when they return.
 */
#include "platform/sim/world.h"

#include <algorithm>

#include "platform/error.h"

namespace vornic::platform::sim::detail {

namespace {

constexpr ProcessId kOwnProcessId = 4240;
constexpr ProcessId kFirstProgramId = 6000;

// Pid 0 and pid 4 stand for two different failures: opening the first fails, while the second can
// be opened but its query is refused. own_pid has to be set before a thread registers, because
// self_ptr copies it into the new state.
void default_processes(World& w) {
  w.own_pid = kOwnProcessId;
  w.next_pid = kFirstProgramId;
  w.processes.clear();
  Process idle;
  idle.pid = 0;
  idle.image_path = u"[System Process]";
  idle.open_error = error_code::kInvalidParameter;
  w.processes.push_back(idle);
  Process system;
  system.pid = 4;
  system.image_path = u"System";
  system.query_error = error_code::kAccessDenied;
  w.processes.push_back(system);
  Process own;
  own.pid = kOwnProcessId;
  own.image_path = u"C:\\Program Files\\Quorvanel\\quorvanel.exe";
  w.processes.push_back(own);
}

World* make_world() {
  // Never destroyed: detached threads may still reach it while the process exits.
  auto* w = new World();
  default_processes(*w);
  return w;
}

// Ties a real thread to its state; the state ends with the thread.
struct Binding {
  std::shared_ptr<ThreadState> state;
  ~Binding() {
    // Empty when the thread never registered, or when unbind_current_thread has already taken the
    // state.
    if (!state) return;
    Lock lk(world().mu);
    thread_ended(state, lk);
  }
};
thread_local Binding t_binding;

// A failure escaping a hook, window procedure or window-event callback cannot be carried
// back to whoever caused the call: as on the real platform, it ends the process.
void run_call(Call* c) noexcept { c->fn(c->ctx); }
void run_win_event(const WinEventItem& item) noexcept {
  item.hook->proc(item.hook->handle, item.event, item.window, OBJID_WINDOW, CHILDID_SELF, item.event_thread, item.time);
}

}  // namespace

thread_local int running_win_events = 0;

void EventRing::push(const PipelineEvent& e) {
  if (size_ == buf_.size()) {
    std::vector<PipelineEvent> bigger(buf_.size() * 2);
    // Unwraps the ring so the oldest event lands in slot 0. With 64 slots and head_ at 10, i = 60
    // reads slot 6, and the new event then goes into slot 64 of 128.
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = buf_[(head_ + i) % buf_.size()];
    buf_.swap(bigger);
    head_ = 0;
  }
  buf_[(head_ + size_) % buf_.size()] = e;
  ++size_;
}

// Needs a non-empty ring: size_ is not checked here, and lowering it from 0 would wrap to a huge
// count.
PipelineEvent EventRing::pop() {
  PipelineEvent e = buf_[head_];
  head_ = (head_ + 1) % buf_.size();
  --size_;
  return e;
}

World& world() {
  static World* w = make_world();
  return *w;
}

// Needs the mutex. Ids run 1000, 1004, 1008 and so on; reset_world leaves the counter alone,
// because real threads keep their ids across a reset.
ThreadId new_thread_id() {
  World& w = world();
  ThreadId id = w.next_thread_id;
  w.next_thread_id += 4;
  return id;
}

std::shared_ptr<ThreadState> self_ptr(Lock& lk) {
  (void)lk;
  if (!t_binding.state) {
    World& w = world();
    auto t = std::make_shared<ThreadState>();
    t->id = new_thread_id();
    t->process = w.own_pid;
    t->calls.reserve(4);
    w.threads.emplace(t->id, t);
    t_binding.state = t;
  }
  return t_binding.state;
}

ThreadState& self(Lock& lk) { return *self_ptr(lk); }

// Used by the spawn trampoline: the parent made the state so the id is known early.
void bind_current_thread(std::shared_ptr<ThreadState> state) { t_binding.state = std::move(state); }
void unbind_current_thread() {
  // Taking the state out first leaves the thread's Binding empty, so its destructor does not end
  // the thread a second time.
  std::shared_ptr<ThreadState> t = std::move(t_binding.state);
  t_binding.state.reset();
  if (!t) return;
  Lock lk(world().mu);
  thread_ended(t, lk);
}

ThreadState* find_thread(ThreadId id) {
  World& w = world();
  auto it = w.threads.find(id);
  if (it == w.threads.end() || !it->second->alive) return nullptr;
  return it->second.get();
}

void changed() {
  World& w = world();
  ++w.change_seq;
  w.changed_cv.notify_all();
}

// A call aimed at the caller's own thread works too: it lands in me.calls and the first pass of
// the loop runs it.
bool run_on(ThreadState& target, Call& call, Lock& lk, std::chrono::milliseconds timeout) {
  World& w = world();
  ThreadState& me = self(lk);
  if (!target.alive) return false;
  call.waiter = &me;
  target.calls.push_back(&call);
  target.cv.notify_all();
  w.idle_cv.notify_all();  // the target may be waiting for idle rather than for messages
  changed();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!call.done) {
    if (!me.calls.empty()) {
      // Serving our own calls here prevents a deadlock when the target, while running our call,
      // calls back into this thread. Window events stay queued, so none is delivered in the middle
      // of a blocked call.
      pump(me, lk, false);
      continue;
    }
    if (!call.taken) {
      // The flags are read again after a timeout because the target may have taken the call just
      // as the deadline passed.
      if (me.cv.wait_until(lk, deadline) == std::cv_status::timeout && !call.done && !call.taken) {
        auto& q = target.calls;
        // The call lives in the caller's frame, so its pointer must leave the queue before this
        // returns, or the target would later run a dead object.
        q.erase(std::remove(q.begin(), q.end(), &call), q.end());
        ++w.hook_timeouts;
        changed();
        return false;
      }
    } else {
      // Once taken, the call is in use by the target, so the deadline no longer applies and the
      // wait lasts until it is done.
      me.cv.wait(lk);
    }
  }
  return !call.skipped;
}

void pump(ThreadState& me, Lock& lk, bool events) {
  World& w = world();
  for (;;) {
    if (!me.calls.empty()) {
      Call* c = me.calls.front();
      me.calls.erase(me.calls.begin());
      c->taken = true;
      lk.unlock();
      run_call(c);
      lk.lock();
      // Set only after the mutex is held again: as soon as the waiter can see done it may return,
      // and the call goes away with its stack frame.
      c->done = true;
      c->waiter->cv.notify_all();
      continue;
    }
    // One event per turn, so a call that arrives during a callback runs before the next event.
    if (events && !me.win_events.empty()) {
      WinEventItem item = std::move(me.win_events.front());
      me.win_events.pop_front();
      // The hook may have been removed after the event was queued. The event is then dropped, but
      // still counted off below.
      if (item.hook->alive) {
        lk.unlock();
        ++running_win_events;
        run_win_event(item);
        --running_win_events;
        lk.lock();
      }
      --w.pending_win_events;
      w.idle_cv.notify_all();
      changed();
      continue;
    }
    return;
  }
}

int message_step(Message& out, int mode) {
  World& w = world();
  Lock lk(w.mu);
  ThreadState& me = self(lk);
  for (;;) {
    // Tested again after each wake-up, so a failure requested while the thread sleeps takes effect
    // once something wakes it.
    if (mode == 0 && me.get_message_failures > 0) {
      --me.get_message_failures;
      set_last_error(error_code::kInvalidParameter);
      return -1;
    }
    pump(me, lk, true);
    if (!me.posted.empty()) {
      out = me.posted.front();
      // Mode 2 leaves the message in place, WM_QUIT included, so the next step sees it again.
      if (mode != 2) me.posted.pop_front();
      return out.message == WM_QUIT ? 0 : 1;
    }
    if (mode != 0) return -2;
    me.in_message_wait = true;
    changed();
    me.cv.wait(lk);
    me.in_message_wait = false;
  }
}

namespace {
std::shared_ptr<const HookChain> without_owner(const HookChain& chain, const ThreadState* owner) {
  // Builds a new chain instead of editing the current one: whoever still holds the old pointer
  // keeps an intact list, and alive marks the hooks that have gone.
  auto next = std::make_shared<HookChain>();
  for (const auto& h : chain) {
    if (h->owner.get() == owner)
      h->alive = false;
    else
      next->push_back(h);
  }
  return next;
}
}  // namespace

void thread_ended(const std::shared_ptr<ThreadState>& t, Lock& lk) {
  World& w = world();
  if (!t->alive) return;
  // Cleared first, so a second call returns early and find_thread no longer offers this thread for
  // new work.
  t->alive = false;
  auto it = w.threads.find(t->id);
  if (it != w.threads.end() && it->second == t) w.threads.erase(it);
  for (Call* c : t->calls) {
    c->taken = true;
    c->done = true;
    // Makes the blocked run_on return false instead of reporting a call that never ran.
    c->skipped = true;
    c->waiter->cv.notify_all();
  }
  t->calls.clear();
  w.pending_win_events -= t->win_events.size();
  t->win_events.clear();
  t->posted.clear();
  w.keyboard_chain = without_owner(*w.keyboard_chain, t.get());
  w.mouse_chain = without_owner(*w.mouse_chain, t.get());
  for (auto& h : w.win_event_hooks)
    if (h->owner == t->id) h->alive = false;
  std::erase_if(w.win_event_hooks, [](const auto& h) { return !h->alive; });
  // Handles are collected first because remove_window_locked erases from w.windows, which would
  // break a loop over that map.
  std::vector<WindowHandle> owned;
  for (const auto& [value, win] : w.windows)
    if (win.thread == t->id) owned.push_back(win.handle);
  for (WindowHandle h : owned) remove_window_locked(h, lk);
  std::erase_if(w.attachments, [&](const auto& p) { return p.first == t->id || p.second == t->id; });
  w.idle_cv.notify_all();
  changed();
}

Window* find_window(WindowHandle h) {
  World& w = world();
  auto it = w.windows.find(h.value);
  return it == w.windows.end() ? nullptr : &it->second;
}

// Each matching hook gets its own item, so one event seen by two hooks adds 2 to
// pending_win_events. An unknown window counts as thread 0 and process 0, which no hook filtered
// by thread or process matches.
void raise_win_event(std::uint32_t event, WindowHandle window, Lock& lk) {
  (void)lk;
  World& w = world();
  const Window* win = find_window(window);
  const ThreadId wt = win ? win->thread : 0;
  const ProcessId wp = win ? win->process : 0;
  for (const auto& h : w.win_event_hooks) {
    if (!h->alive || event < h->event_min || event > h->event_max) continue;
    if (h->process != 0 && h->process != wp) continue;
    if (h->thread != 0 && h->thread != wt) continue;
    if ((h->flags & WINEVENT_SKIPOWNPROCESS) && h->owner_process == wp) continue;
    if ((h->flags & WINEVENT_SKIPOWNTHREAD) && h->owner == wt) continue;
    ThreadState* t = find_thread(h->owner);
    if (!t) continue;
    t->win_events.push_back(WinEventItem{h, event, window, wt, w.tick});
    ++w.pending_win_events;
    t->cv.notify_all();
  }
  w.idle_cv.notify_all();
  changed();
}

void set_foreground_locked(WindowHandle window, Lock& lk) {
  World& w = world();
  // Setting the same window again raises no event, and neither does clearing the foreground below.
  if (w.foreground == window) return;
  w.foreground = window;
  if (!window) {
    changed();
    return;
  }
  auto& z = w.z_order;
  z.erase(std::remove(z.begin(), z.end(), window), z.end());
  z.insert(z.begin(), window);
  raise_win_event(EVENT_SYSTEM_FOREGROUND, window, lk);
}

void foreground_to_next(WindowHandle leaving, Lock& lk) {
  World& w = world();
  if (w.foreground != leaving) return;
  for (WindowHandle h : w.z_order) {
    if (h == leaving) continue;
    const Window* win = find_window(h);
    if (win && win->visible && !win->minimized) {
      // This reorders z_order, the list being walked, so the loop must end here.
      set_foreground_locked(h, lk);
      return;
    }
  }
  set_foreground_locked(WindowHandle{}, lk);
}

void remove_window_locked(WindowHandle window, Lock& lk) {
  World& w = world();
  if (!find_window(window)) return;
  // Done before the erase, so w.foreground does not keep naming a window that is gone.
  foreground_to_next(window, lk);
  w.windows.erase(window.value);
  auto& z = w.z_order;
  z.erase(std::remove(z.begin(), z.end(), window), z.end());
  changed();
}

void reset_input_locked(World& w);  // input.cpp

void reset_world() {
  World& w = world();
  std::vector<std::function<void()>> hooks;
  {
    Lock lk(w.mu);
    // Gives queued input and events up to two seconds to drain; the reset goes ahead either way.
    wait_idle(lk, std::chrono::milliseconds(2000));
    for (const auto& h : *w.keyboard_chain) h->alive = false;
    for (const auto& h : *w.mouse_chain) h->alive = false;
    w.keyboard_chain = std::make_shared<HookChain>();
    w.mouse_chain = std::make_shared<HookChain>();
    w.hook_failures.clear();
    w.hook_timeout = std::chrono::milliseconds(10000);
    w.hook_timeouts = 0;
    for (auto& h : w.win_event_hooks) h->alive = false;
    w.win_event_hooks.clear();
    w.win_event_hook_failures = 0;
    w.enum_windows_fail_after = -1;
    for (auto it = w.threads.begin(); it != w.threads.end();) {
      ThreadState& t = *it->second;
      t.win_events.clear();
      t.get_message_failures = 0;
      // Only simulated threads are dropped. Real ones stay registered because their Binding still
      // holds the state.
      if (t.fake) {
        t.alive = false;
        it = w.threads.erase(it);
      } else {
        ++it;
      }
    }
    w.pending_win_events = 0;
    w.spawn_failures = 0;
    reset_input_locked(w);
    w.windows.clear();
    w.z_order.clear();
    w.foreground = WindowHandle{};
    w.foreground_lock = true;
    w.attachments.clear();
    w.window_calls.clear();
    default_processes(w);
    w.process_handles.clear();
    w.enum_fails = false;
    w.thread_desktop = u"Default";
    w.input_desktop = std::u16string(u"Default");
    w.input_desktop_error = 0;
    w.thread_desktop_fails = false;
    w.desktop_name_fails = false;
    w.open_desktops.clear();
    w.open_input_desktop_calls = 0;
    w.idle_cv.notify_all();
    changed();
    hooks = w.reset_hooks;
  }
  // Run from a copy after the mutex is released, so a hook can lock the world itself.
  for (auto& h : hooks) h();
}

}  // namespace vornic::platform::sim::detail
