#include "core/panic.h"

#include "state.h"

namespace vornic::core {

void listen_panic_stop(shell::App app, PanicStopActions actions, hooks::Receiver<hooks::PanicStopSignal> requests,
                       runtime::CancellationToken token) {
  for (;;) {
    auto received = requests.recv(token);
    if (received.is_lagged()) continue;  // lost requests are not made up for
    if (!received.is_message()) return;
    auto& state = app.state<state::AppState>();
    if (!state.panic_stop_on_desktop_switch.load(std::memory_order_relaxed)) continue;
    // Macros first, then scripts, one after the other; the window only after both.
    if (actions.stop_all_macros) actions.stop_all_macros();
    if (actions.stop_all_scripts) actions.stop_all_scripts();
    if (auto window = app.get_window("main")) {
      if (actions.bring_forward) {
        actions.bring_forward(*window);
      } else {
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
      }
    }
    (void)app.emit("panic-stop-triggered", nullptr);
  }
}

runtime::JoinHandle<void> spawn_panic_listener(shell::App app, PanicStopActions actions,
                                               runtime::CancellationToken token) {
  auto requests = hooks::subscribe_panic_stop();
  return runtime::spawn([app = std::move(app), actions = std::move(actions), requests = std::move(requests),
                         token = std::move(token)]() mutable {
    listen_panic_stop(std::move(app), std::move(actions), std::move(requests), std::move(token));
  });
}

}  // namespace vornic::core
