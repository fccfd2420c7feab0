// Leaving the window on the headless shell over the simulated desktop: close to the tray,
// close for good, the tray's items and icon, a second start, and what remains after quit.
#include "shutdown.h"
#include "lib/window_tracker_ready.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/macros.h"
#include "commands/scripts.h"
#include "commands/updates.h"
#include "commands/window.h"
#include "context/context.h"
#include "core/keystroke.h"
#include "hooks/desktop_monitor.h"
#include "hooks/input_blocker.h"
#include "hooks/input_manager.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/sim/desktop.h"
#include "platform/sim/input.h"
#include "platform/sim/raw_input.h"
#include "platform/windows.h"
#include "runtime/clock.h"
#include "scripting/engine.h"
#include "shell/headless/harness.h"
#include "state.h"

namespace vornic {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;
using platform::HookType;

class ShutdownTest : public ::testing::Test {
 protected:
  ShutdownTest() {
    sim::reset();
    harness_ = std::make_unique<shell::headless::Harness>(make_builder(), context::generate_context());
    // "main" needs a window of the simulated desktop for raw input to register against.
    harness_->backend().set_native_handle([this](const std::string&) -> Result<std::uintptr_t> {
      std::call_once(made_, [this] { main_ = platform::windows().create_window({"Quorvanel", false, {}}); });
      return main_.value;
    });
    harness_->start();
    EXPECT_TRUE(backend().sync());
    EXPECT_TRUE(sim::desktop().wait_until([] { return hooks::WINDOW_TRACKER_THREAD_ID.load() != 0; }));
    EXPECT_TRUE(testing::window_tracker_ready());  // its hook is in place
    EXPECT_TRUE(sim::desktop().wait_until([] { return hooks::INPUT_HOOK_THREAD_ID.load() != 0; }));
    tracker_ = hooks::WINDOW_TRACKER_THREAD_ID.load();
    hooks_thread_ = hooks::INPUT_HOOK_THREAD_ID.load();
  }
  ~ShutdownTest() override {
    if (!backend().ended()) {
      backend().press_tray_item("quit");
      (void)backend().wait_for_exit();
    }
    settle();
    harness_.reset();
    sim::reset();
  }
  std::once_flag made_;
  platform::WindowHandle main_{};
  shell::headless::HeadlessBackend& backend() { return harness_->backend(); }
  state::AppState& state() { return harness_->app().state<state::AppState>(); }
  bool visible() { return backend().window()->status.visible; }
  // Lets the stopped threads end: the monitor's last sleep, then every exit.
  void settle() {
    clock_->advance(250ms);
    for (auto thread : {tracker_, hooks_thread_}) {
      if (thread != 0) {
        EXPECT_TRUE(sim::desktop().threads().wait_for_exit(thread));
      }
    }
    if (auto monitor = hooks::DESKTOP_MONITOR_THREAD_ID.load()) {
      clock_->advance(250ms);
      EXPECT_TRUE(sim::desktop().threads().wait_for_exit(monitor));
    }
  }
  void expect_input_running() {
    EXPECT_TRUE(hooks::DESKTOP_MONITOR_RUNNING.load());
    EXPECT_NE(hooks::WINDOW_TRACKER_THREAD_ID.load(), 0u);
    EXPECT_TRUE(sim::desktop().threads().is_alive(tracker_));
  }
  void expect_nothing_left() {
    settle();
    EXPECT_FALSE(hooks::DESKTOP_MONITOR_RUNNING.load());
    EXPECT_EQ(hooks::WINDOW_TRACKER_THREAD_ID.load(), 0u);
    EXPECT_EQ(sim::desktop().windows().win_event_hook_count(), 0u);
    EXPECT_EQ(sim::desktop().input().hook_count(HookType::KeyboardLowLevel), 0u);
    EXPECT_EQ(sim::desktop().input().hook_count(HookType::MouseLowLevel), 0u);
    EXPECT_TRUE(sim::raw_input().registrations().empty());
  }

  // Starts a macro whose one key press waits an hour first; the play sleeps on the clock.
  records::Macro start_hour_long_macro(std::uint8_t id) {
    records::Macro macro;
    macro.id.bytes[15] = id;
    macro.content = std::vector<records::InputEvent>{records::InputEvent::keyboard({0x1E, 0x41, 0, 0, {}}, 3'600'000)};
    records::Mapping mapping;
    mapping.resource_id = macro.id;
    mapping.resource_type = "Macro";
    mapping.mode = "once";
    auto handler = harness_->app().state<commands::KeystrokeHandlerPtr>();
    EXPECT_TRUE(core::keystroke::run_mapping(
        handler->running_macros(), mapping,
        std::make_shared<const records::MacroMap>(records::MacroMap{{macro.id, macro}}), harness_->app()));
    return macro;
  }

  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_{clock_};
  std::unique_ptr<shell::headless::Harness> harness_;
  platform::ThreadId tracker_ = 0;
  platform::ThreadId hooks_thread_ = 0;
};

TEST_F(ShutdownTest, CloseToTrayHidesAndShowBringsItBackWithInputRunning) {
  state().close_to_tray.store(true);
  auto closed = backend().request_close();
  EXPECT_FALSE(closed.get());
  EXPECT_FALSE(visible());
  expect_input_running();

  backend().press_tray_item("show");
  ASSERT_TRUE(backend().sync());
  EXPECT_TRUE(visible());
  EXPECT_FALSE(backend().window()->status.minimized);
  EXPECT_TRUE(backend().window()->status.focused);
  expect_input_running();
}

TEST_F(ShutdownTest, CloseWithoutTrayShutsInputDownAndEnds) {
  state().close_to_tray.store(false);
  EXPECT_TRUE(backend().request_close().get());
  ASSERT_TRUE(backend().wait_for_exit());
  expect_nothing_left();
}

TEST_F(ShutdownTest, CloseToTrayQuitsWhereNoTrayIsShown) {
  // Hidden with no tray icon to bring it back, the program would run on unseen.
  state().close_to_tray.store(true);
  backend().set_tray_shown(false);
  EXPECT_TRUE(backend().request_close().get());
  ASSERT_TRUE(backend().wait_for_exit());
  expect_nothing_left();
}

TEST_F(ShutdownTest, QuitExitsWithZeroEvenWithCloseToTrayOn) {
  state().close_to_tray.store(true);
  backend().press_tray_item("quit");
  EXPECT_EQ(backend().wait_for_exit(), 0);
  expect_nothing_left();
}

TEST_F(ShutdownTest, UnknownTrayItemAndNonLeftClicksDoNothing) {
  ASSERT_TRUE(backend().request_close().get() == false);  // close to tray is on at start
  backend().press_tray_item("settings");
  backend().click_tray_icon(shell::MouseButton::Right);
  backend().tray_icon_event(shell::TrayIconEvent::click(shell::MouseButton::Left, shell::ButtonState::Down));
  ASSERT_TRUE(backend().sync());
  EXPECT_FALSE(visible());
  EXPECT_FALSE(backend().ended());

  backend().click_tray_icon(shell::MouseButton::Left);  // press, then the release that counts
  ASSERT_TRUE(backend().sync());
  EXPECT_TRUE(visible());
}

TEST_F(ShutdownTest, SecondStartBringsTheHiddenWindowForward) {
  ASSERT_FALSE(backend().request_close().get());
  ASSERT_FALSE(visible());
  backend().second_instance({"--again"}, "/tmp");
  ASSERT_TRUE(backend().sync());
  EXPECT_TRUE(visible());
  EXPECT_TRUE(backend().window()->status.focused);
}

TEST_F(ShutdownTest, WindowCommandsMinimizeAndToggleMaximize) {
  ASSERT_TRUE(commands::main_window_minimize(harness_->app()));
  EXPECT_TRUE(backend().window()->status.minimized);
  ASSERT_TRUE(commands::main_window_toggle_maximize(harness_->app()));
  EXPECT_TRUE(backend().window()->status.maximized);
  ASSERT_TRUE(commands::main_window_toggle_maximize(harness_->app()));
  EXPECT_FALSE(backend().window()->status.maximized);
}

TEST_F(ShutdownTest, ForegroundChangeSwitchesProfileThroughTheRunningTracker) {
  records::Profile p;
  p.id.bytes[15] = 1;
  p.name = "Notes";
  p.file_path = "notepad.exe";
  records::ProfileMap map;
  map.emplace(p.id, p);
  *write_or_recover(state().profiles, "profiles") = map;
  auto pid = sim::desktop().processes().add_process({R"(C:\Windows\NOTEPAD.EXE)", std::nullopt, 0, 0});
  auto window = sim::desktop().windows().add_window({pid, 0, "n", true, false, false});
  backend().clear_events();
  sim::desktop().windows().set_foreground(window);
  EXPECT_TRUE(backend().wait_for_event("focus-changed"));
  auto changed = backend().events_named("active-profile-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, R"({"id":"00000000-0000-0000-0000-000000000001","name":"Notes"})");
}

TEST_F(ShutdownTest, LeavingTheDesktopAndComingBackTriggersOnePanicStop) {
  ASSERT_TRUE(backend().request_close().get() == false);  // hidden in the tray
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // A macro in an hour-long wait and a running script, for the panic stop to end.
  auto handler = harness_->app().state<commands::KeystrokeHandlerPtr>();
  records::Macro macro = start_hour_long_macro(7);
  auto engine = harness_->app().state<commands::ScriptEnginePtr>();
  runtime::CancellationToken script;
  engine->running_scripts().lock()->emplace(macro.id, scripting::RunningScript{.id = macro.id, .cancel_token = script});
  ASSERT_TRUE(clock_->wait_for_sleepers(2));
  auto poll = [&] {
    auto calls = sim::desktop().desktops().open_input_desktop_calls();
    clock_->advance(250ms);
    ASSERT_TRUE(sim::desktop().desktops().wait_for_open_input_desktop_calls(calls + 1));
    ASSERT_TRUE(clock_->wait_for_sleepers(2));  // the monitor is back in its sleep, beside the play
  };
  sim::desktop().desktops().make_input_desktop_unreadable();
  poll();
  sim::desktop().desktops().set_input_desktop("Default");
  poll();
  ASSERT_TRUE(backend().wait_for_event("panic-stop-triggered"));
  auto events = backend().events_named("panic-stop-triggered");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "null");
  ASSERT_TRUE(backend().sync());
  EXPECT_TRUE(visible());  // brought forward from the tray
  EXPECT_TRUE(core::keystroke::running_macro_ids(*handler->running_macros()).empty());
  EXPECT_TRUE(script.is_cancelled());
  EXPECT_TRUE(engine->running_scripts().lock()->empty());
  ASSERT_FALSE(backend().events_named("running-scripts-changed").empty());
  EXPECT_EQ(backend().events_named("running-scripts-changed").back().payload, "[]");
  clock_->advance(std::chrono::hours(1));  // the stopped play's wait ends; it sends nothing
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
}

TEST_F(ShutdownTest, TheProcessRestartRunsTheWholeShutdownFirst) {
  auto updates = harness_->app().state<commands::UpdateStatePtr>();
  auto restart = [&] {
    auto answer = backend().invoke("plugin:process|restart", shell::Json::object());
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  };
  // Mid-install the program file may be between two renames: no restart, input keeps running.
  updates->installing = true;
  EXPECT_EQ(restart(),
            shell::Reply::failure(shell::Json("an update is being installed; restart once it has finished")));
  EXPECT_FALSE(backend().restart_requested());
  expect_input_running();
  updates->installing = false;

  // A key left down (a manual send of its press alone), a manual block, and a macro in an
  // hour-long wait; our window in front, where our hook swallows our own input.
  backend().press_tray_item("show");
  ASSERT_TRUE(backend().sync());
  sim::input().set_key_state(0x41, true);
  hooks::block_key_for_owner("manual", 0x42, 0x30);
  ASSERT_TRUE(hooks::HAS_KEY_BLOCKS.load());
  auto handler = harness_->app().state<commands::KeystrokeHandlerPtr>();
  start_hour_long_macro(9);

  ASSERT_TRUE(clock_->wait_for_sleepers(2));  // the play in its wait, beside the monitor

  updates->installed = "3.4.0";
  // The interface's call, by the name it uses, through the shell's authority to the core.
  auto restarted = std::async(std::launch::async, restart);
  // Once stopped, the play's wait ends on the clock it sleeps on.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!core::keystroke::running_macro_ids(*handler->running_macros()).empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  clock_->advance(std::chrono::hours(1));
  EXPECT_EQ(restarted.get(), shell::Reply::success(nullptr));
  EXPECT_TRUE(backend().restart_requested());
  EXPECT_EQ(backend().wait_for_exit(), 0);
  // By the time the new program is started nothing of this one holds the desktop.
  EXPECT_TRUE(core::keystroke::running_macro_ids(*handler->running_macros()).empty());
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end(0ms));
  ASSERT_TRUE(sim::input().wait_idle());
  EXPECT_FALSE(sim::input().get_async_key_state(0x41) & 0x8000);
  EXPECT_FALSE(hooks::HAS_KEY_BLOCKS.load());
  expect_nothing_left();
  // One restart per run: a second call starts no second program.
  EXPECT_EQ(commands::restart(*updates, harness_->app()).error().message(), "the program is restarting");
}

}  // namespace
}  // namespace vornic
