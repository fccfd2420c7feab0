#include "shutdown.h"

#include "core/foreground.h"
#include "hooks/desktop_monitor.h"
#include "hooks/input_blocker.h"
#include "hooks/raw_input.h"
#include "hooks/window_tracker.h"
#include "platform/threads.h"
#include "state.h"

namespace vornic {

void shut_down_input() {
  // The monitor finishes the poll it is in, then leaves its loop.
  hooks::DESKTOP_MONITOR_RUNNING.store(false);
  hooks::unregister_raw_input();
  hooks::shutdown_input_blocker();
  if (auto tracker = hooks::WINDOW_TRACKER_THREAD_ID.load(); tracker != 0) {
    // The thread may be ending already; a failed post does no harm.
    (void)platform::threads().post_thread_message(tracker, platform::WM_QUIT, 0, 0);
  }
}

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  auto& state = window.app().state<state::AppState>();
  // Hidden where no tray icon is shown, the window could not be brought back: close then quits.
  if (state.close_to_tray.load(std::memory_order_relaxed) && window.app().backend().tray_shown()) {
    event.prevent_close();
    if (!window.native_handle()) return;  // the window stays open
    (void)window.hide();
    return;
  }
  shut_down_input();
}

void handle_tray_menu_event(shell::App& app, const shell::MenuEvent& event) {
  if (event.id == "quit") {
    shut_down_input();
    app.exit(0);
  } else if (event.id == "show") {
    bring_main_window_forward(app, true);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up)
    bring_main_window_forward(app, true);
}

void focus_existing_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  // No show request: forcing the foreground shows a hidden window.
  bring_main_window_forward(app, false);
}

void bring_main_window_forward(const shell::App& app, bool send_show) {
  auto window = app.get_window("main");
  if (!window) return;
  // Errors of these requests are ignored: there is nothing better to do than try.
  if (send_show) (void)window->show();
  (void)window->unminimize();
  (void)core::force_foreground(*window);
  (void)window->set_focus();
}

Status main_window_minimize(const shell::App& app) {
  auto window = app.get_window("main");
  if (!window) return err("main window not found");
  if (auto handle = window->native_handle(); !handle) return err(handle.error());
  return window->minimize();
}

Status main_window_toggle_maximize(const shell::App& app) {
  auto window = app.get_window("main");
  if (!window) return err("main window not found");
  auto maximized = window->is_maximized();
  if (!maximized) return err(maximized.error());
  if (auto handle = window->native_handle(); !handle) return err(handle.error());
  return *maximized ? window->unmaximize() : window->maximize();
}

}  // namespace vornic
