#include "shutdown.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "commands/macros.h"
#include "commands/scripts.h"
#include "core/foreground.h"
#include "hooks/desktop_monitor.h"
#include "hooks/hook_procedures.h"
#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "hooks/raw_input.h"
#include "hooks/window_tracker.h"
#include "platform/input.h"
#include "platform/threads.h"
#include "scripting/script_thread.h"
#include "shell/log.h"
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

void shut_down_before_restart(const shell::App& app) {
  using namespace std::chrono_literals;
  if (auto* handler = app.try_state<commands::KeystrokeHandlerPtr>())
    core::keystroke::stop_all_running_macros(*(*handler)->running_macros());
  if (!core::keystroke::wait_for_plays_to_end(5s)) log::warn("vornic::shutdown", "macros still playing at restart");
  if (auto* engine = app.try_state<commands::ScriptEnginePtr>()) (*engine)->stop_all();
  if (!scripting::wait_for_script_threads_to_end(5s)) log::warn("vornic::shutdown", "scripts still running at restart");
  shut_down_input();
  // A key pressed by synthesis and never let go (a script cut short, a manual send) would
  // stay down for the whole desktop after we are gone. Our own hook swallows our input while
  // our window is in front, so the releases wait until the hook thread has taken it out.
  // The mouse buttons are left alone.
  for (int i = 0; i < 400 && hooks::KEYBOARD_HOOK.load() != 0; ++i) std::this_thread::sleep_for(5ms);
  std::vector<hooks::KeyInput> releases;
  for (int vk = 0x07; vk < 0xFF; ++vk)
    if (platform::input().get_async_key_state(vk) & 0x8000)
      releases.push_back({0, static_cast<std::uint16_t>(vk), 0x80});
  if (!releases.empty()) hooks::send_key_inputs(releases);
  log::info("vornic::shutdown", "shut down for restart");
  std::fflush(nullptr);  // the log file and standard output, whatever stdio still holds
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

}  // namespace vornic
