#include "hooks/dispatch.h"

#include <optional>
#include <utility>

#include "error.h"
#include "hooks/channels.h"
#include "hooks/input_manager.h"
#include "hooks/key_event_json.h"
#include "platform/windows.h"
#include "state.h"

namespace vornic::hooks {

namespace {

using HandlerPtr = std::shared_ptr<core::keystroke::KeystrokeHandler>;

struct Snapshot {
  std::optional<records::Profile> profile;
  records::MacroMap macros;
};

// The two locks are taken one after the other and never held while the handler runs.
Snapshot snapshot(const shell::App& app) {
  auto& st = app.state<state::AppState>();
  Snapshot s;
  {
    auto guard = read_or_recover(st.active_profile, state::kActiveProfileLock);
    s.profile = *guard;
  }
  {
    auto guard = read_or_recover(st.macros, state::kMacrosLock);
    s.macros = *guard;
  }
  return s;
}

template <class T, class OnEvent>
void run(Receiver<T> rx, OnEvent&& on_event) {
  for (;;) {
    auto r = rx.recv();
    if (r.is_lagged()) continue;
    if (!r.is_message()) return;  // closed
    on_event(std::move(r).value());
  }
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

void dispatch_keyboard_events(shell::App app, HandlerPtr handler) {
  run(subscribe_keyboard(), [&](RawKeyEvent event) {
    (void)app.emit("key-event", nlohmann::json::parse(to_text(event)));
    if (own_window_in_foreground()) return;
    Snapshot s = snapshot(app);
    (void)handler->handle_key_event(event, s.profile, s.macros, shell::App(app));
  });
}

void dispatch_mouse_events(shell::App app, HandlerPtr handler) {
  run(subscribe_mouse(), [&](records::MouseEventData event) {
    if (own_window_in_foreground()) return;
    Snapshot s = snapshot(app);
    (void)handler->handle_mouse_event(event, s.profile, s.macros, shell::App(app));
  });
}

void dispatch_hid_events(shell::App app, HandlerPtr handler) {
  run(subscribe_hid(), [&](HidReport report) {
    if (own_window_in_foreground()) return;
    Snapshot s = snapshot(app);
    (void)handler->handle_hid_event(report, s.profile, s.macros, shell::App(app));
  });
}

}  // namespace vornic::hooks
