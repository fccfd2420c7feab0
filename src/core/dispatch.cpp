#include "core/dispatch.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "error.h"
#include "hooks/channels.h"
#include "hooks/input_manager.h"
#include "hooks/key_event_json.h"
#include "platform/key_trace.h"
#include "platform/thread_priority.h"
#include "platform/windows.h"
#include "shell/log.h"
#include "state.h"

namespace vornic::core {

// The tasks sit between the input side's channels and the handler: they speak its types.
using namespace hooks;

namespace {

constexpr std::string_view kDispatchTarget = "vornic::core::keystroke";

using HandlerPtr = std::shared_ptr<core::keystroke::KeystrokeHandler>;

struct Snapshot {
  records::ProfileSnapshot profile;
  records::MacroMapSnapshot macros;
};

// The two locks are taken one after the other, each only to share a pointer, and never held
// while the handler runs.
Snapshot snapshot(const shell::App& app) {
  auto& st = app.state<state::AppState>();
  Snapshot s;
  s.profile = *read_or_recover(st.active_profile, state::kActiveProfileLock);
  s.macros = *read_or_recover(st.macros, state::kMacrosLock);
  return s;
}

// The last holder of a replaced snapshot frees it, which for a large map takes milliseconds:
// not for a dispatcher to spend between two events.
void release(Snapshot s) {
  if (s.macros.use_count() == 1 || s.profile.use_count() == 1) runtime::spawn([s = std::move(s)]() mutable { s = {}; });
}

struct IgnoreLag {
  void operator()(std::uint64_t) const {}
};

template <class T, class OnEvent, class OnLag = IgnoreLag>
void run(Receiver<T>& rx, const runtime::CancellationToken& token, OnEvent&& on_event, OnLag&& on_lag = {}) {
  for (;;) {
    auto r = rx.recv(token);
    if (r.is_lagged()) {
      on_lag(r.lagged_count());
      continue;
    }
    if (!r.is_message()) return;  // closed or cancelled
    on_event(std::move(r).value());
  }
}

template <class T>
using DispatchFn = void (*)(shell::App, HandlerPtr, Receiver<T>, runtime::CancellationToken);

// `body` on a thread of its own, with a handle as a task's: a dispatcher on the input path
// waits for its events outside the worker pool, whose bookkeeping on every wait and wake
// takes a lock the pool's workers share at the desktop's normal priority (one of them
// preempted there with the lock would hold the key back with it).
template <class F>
runtime::JoinHandle<void> spawn_thread(const char* name, F body) {
  auto state = std::make_shared<runtime::detail::TaskState<void>>();
  std::thread([name, state, body = std::optional<F>(std::move(body))]() mutable {
    pthread_setname_np(pthread_self(), name);
    bool failed = false;
    try {
      (*body)();
    } catch (...) {
      failed = true;
      runtime::detail::describe_and_report(std::current_exception());
    }
    // As a task's: its captures are released before anyone waiting is told it ended.
    body.reset();
    state->finish(failed);
  }).detach();
  return runtime::JoinHandle<void>(std::move(state));
}

// Subscribed here, before the task runs, so nothing sent after this call is missed. A
// dispatcher with a `priority_name` runs on a thread of its own (`thread_name`) at the input
// threads' priority: the first input of a trigger's macro is sent from it, and at the normal
// priority it would wait behind every busy process of the desktop for its turn.
template <class T>
runtime::JoinHandle<void> spawn_dispatcher(DispatchFn<T> dispatch, Receiver<T> rx, shell::App app, HandlerPtr handler,
                                           runtime::CancellationToken token, const char* priority_name = nullptr,
                                           const char* thread_name = nullptr) {
  auto run = [dispatch, priority_name, rx = std::move(rx), app = std::move(app), handler = std::move(handler),
              token = std::move(token)]() mutable {
    std::optional<platform::InputPriorityWhile> priority;
    if (priority_name != nullptr) priority.emplace(priority_name);
    dispatch(std::move(app), std::move(handler), std::move(rx), std::move(token));
  };
  if (thread_name != nullptr) return spawn_thread(thread_name, std::move(run));
  return runtime::spawn(std::move(run));
}

}  // namespace

bool own_window_in_foreground() {
  const std::uint32_t own = OWN_PROCESS_ID.load(std::memory_order_relaxed);
  if (own == 0) return false;
  auto& w = platform::windows();
  const platform::WindowHandle front = w.get_foreground_window();
  if (!front) return false;
  platform::ProcessId pid = 0;
  w.get_window_thread_process_id(front, &pid);
  return pid == own;
}

void dispatch_keyboard_events(shell::App app, HandlerPtr handler, Receiver<RawKeyEvent> keys,
                              runtime::CancellationToken token) {
  run(
      keys, token,
      [&](RawKeyEvent event) {
        if ((event.flags & records::KEY_FLAG_RELEASED) == 0)
          platform::key_trace::mark(platform::key_trace::kDispatched);
        // The interface hears of the key after its macro has started: the emit is not on the
        // way to the first synthesised input.
        if (!own_window_in_foreground()) {
          Snapshot s = snapshot(app);
          (void)handler->handle_key_event(event, s.profile.get(), s.macros, app);
          release(std::move(s));
        }
        (void)app.emit_text("key-event", to_text(event));
      },
      [&](std::uint64_t lost) {
        // Lost releases would leave holds repeating for ever: ask the live key state instead.
        const std::size_t ended = handler->end_holds_of_released_keys(key_down_now, app);
        log::warn(kDispatchTarget, "keyboard dispatcher lagged by {} events; ended {} holds of released keys", lost,
                  ended);
      });
}

void dispatch_mouse_events(shell::App app, HandlerPtr handler, Receiver<records::MouseEventData> mouse,
                           runtime::CancellationToken token) {
  run(mouse, token, [&](records::MouseEventData event) {
    if (own_window_in_foreground()) return;
    Snapshot s = snapshot(app);
    (void)handler->handle_mouse_event(event, s.profile.get(), s.macros, app);
    release(std::move(s));
  });
}

void dispatch_hid_events(shell::App app, HandlerPtr handler, Receiver<HidReport> reports,
                         runtime::CancellationToken token) {
  run(reports, token, [&](HidReport report) {
    if (own_window_in_foreground()) return;
    Snapshot s = snapshot(app);
    (void)handler->handle_hid_event(report, s.profile.get(), s.macros, app);
    release(std::move(s));
  });
}

runtime::JoinHandle<void> spawn_keyboard_dispatcher(shell::App app, HandlerPtr handler,
                                                    runtime::CancellationToken token) {
  return spawn_dispatcher<RawKeyEvent>(dispatch_keyboard_events, subscribe_keyboard(), std::move(app),
                                       std::move(handler), std::move(token), kKeyboardDispatcherName, "qv-keys");
}

runtime::JoinHandle<void> spawn_mouse_dispatcher(shell::App app, HandlerPtr handler, runtime::CancellationToken token) {
  return spawn_dispatcher<records::MouseEventData>(dispatch_mouse_events, subscribe_mouse(), std::move(app),
                                                   std::move(handler), std::move(token), kMouseDispatcherName,
                                                   "qv-mouse");
}

runtime::JoinHandle<void> spawn_hid_dispatcher(shell::App app, HandlerPtr handler, runtime::CancellationToken token) {
  return spawn_dispatcher<HidReport>(dispatch_hid_events, subscribe_hid(), std::move(app), std::move(handler),
                                     std::move(token));
}

}  // namespace vornic::core
