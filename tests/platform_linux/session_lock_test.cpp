// The session's lock screen as the other desktop, against stand-ins of logind and the screen
// saver on private buses: which desktop the monitor sees in each state, what is said when no
// bus answers, and the whole way from a lock and an unlock to the panic stop.
#include "platform/linux/session_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/scripts.h"
#include "context/context.h"
#include "core/keystroke.h"
#include "hooks/channels.h"
#include "hooks/desktop_monitor.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/desktops.h"
#include "platform/sim/desktop.h"
#include "platform/sim/desktops.h"
#include "platform/utf16.h"
#include "platform/windows.h"
#include "platform_linux/stand_in_bus.h"
#include "runtime/clock.h"
#include "scripting/engine.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "state.h"

namespace vornic::platform::linux {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;

// Sizes here are in bytes: 256 for the 128 units of the buffer, and `needed` counts the closing
// NUL. "this session" has 12 units, so needed is 26 and 26 / 2 - 1 gives 12 again. A failed call
// gives an empty string.
std::string name_of(Desktops& d, DesktopHandle h) {
  std::vector<char16_t> buffer(128);
  std::uint32_t needed = 0;
  if (!d.get_desktop_name(h, buffer, 256, &needed)) return "";
  return utf16_to_utf8(std::u16string_view(buffer.data(), needed / 2 - 1));
}

struct Buses {
  testing::PrivateBus system;
  testing::PrivateBus session;
  testing::StandInService logind{system.address(), true};
  testing::StandInService saver{session.address(), false};
};

// Collects what the monitor says, with the level as a prefix. The mutex lets the sink run on a
// thread other than the one calling lines(), which returns a copy for the same reason. The sink
// keeps `this`, so a Said has to be declared before the desktops that use it.
class Said {
 public:
  SessionLog sink() {
    return [this](bool warning, const std::string& text) {
      std::lock_guard lk(mu_);
      lines_.push_back((warning ? "warn: " : "info: ") + text);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(SessionDesktops, EachStateIsADesktopOfItsOwn) {
  Buses buses;
  Said said;
  SessionDesktops desktops(sim::desktop().desktops(), said.sink(), {buses.system.address(), buses.session.address()});
  ASSERT_TRUE(desktops.wait_until_watching(20000));
  EXPECT_EQ(said.lines(), (std::vector<std::string>{"info: Desktop monitor: watching logind session " +
                                                    std::string(testing::StandInService::kSessionPath) +
                                                    " and the screen saver for a locked screen"}));
  EXPECT_EQ(name_of(desktops, desktops.get_thread_desktop(0)), "this session");

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* desktop;
  };
  // The order is part of the test, as each step starts from the state the last one left. Being in
  // another session outranks the lock: locking while away still reads "another session", and only
  // coming back shows the lock screen.
  const std::vector<Step> steps = {
      {"locked", [&] { buses.logind.set_locked(true); }, "the lock screen"},
      {"unlocked", [&] { buses.logind.set_locked(false); }, "this session"},
      {"screen saver on", [&] { buses.saver.set_saver(true); }, "the screen saver"},
      {"screen saver off", [&] { buses.saver.set_saver(false); }, "this session"},
      {"switched to another session", [&] { buses.logind.set_active(false); }, "another session"},
      {"locked while away", [&] { buses.logind.set_locked(true); }, "another session"},
      {"back, still locked", [&] { buses.logind.set_active(true); }, "the lock screen"},
      {"unlocked at last", [&] { buses.logind.set_locked(false); }, "this session"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Counted before the change, so that a signal arriving before the wait begins still counts
    // towards seen + 1.
    const auto seen = desktops.changes_seen();
    s.change();
    ASSERT_TRUE(desktops.wait_for_changes(seen + 1, 20000));
    const DesktopHandle input = desktops.open_input_desktop(0, false, DESKTOP_READOBJECTS);
    EXPECT_EQ(name_of(desktops, input), s.desktop);
    EXPECT_TRUE(desktops.close_desktop(input));
  }
}

TEST(SessionDesktops, NoBusAnsweringIsSaidOnceAndTheSessionCountsAsHere) {
  Said said;
  // Neither socket path exists, so both connections fail. The wait below must still end, and the
  // session then counts as not locked.
  SessionDesktops desktops(sim::desktop().desktops(), said.sink(),
                           {"unix:path=/nonexistent/qv-system-bus", "unix:path=/nonexistent/qv-session-bus"});
  ASSERT_TRUE(desktops.wait_until_watching(20000));
  const auto lines = said.lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix test. The reasons inside
  // the parentheses are left unchecked, as only the text around them is fixed.
  EXPECT_EQ(lines[0].rfind("warn: Desktop monitor: neither logind nor a screen saver answers on D-Bus (", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("); a locked screen is not noticed"), std::string::npos) << lines[0];
  EXPECT_EQ(name_of(desktops, desktops.open_input_desktop(0, false, DESKTOP_READOBJECTS)), "this session");
}

// The application on the headless shell, its desktops the session's: a lock and an unlock
// stop what runs when the switch is on.
class LockScreenPanicStopTest : public ::testing::Test {
 protected:
  // The session's desktops must be watching and installed as the backend before the harness starts
  // the application, so that the monitor asks them from its first look.
  LockScreenPanicStopTest() {
    sim::reset();
    desktops_ = std::make_unique<SessionDesktops>(sim::desktop().desktops(), SessionLog{},
                                                  SessionBuses{buses_.system.address(), buses_.session.address()});
    EXPECT_TRUE(desktops_->wait_until_watching(20000));
    platform::set_desktops_backend(desktops_.get());
    harness_ = std::make_unique<shell::headless::Harness>(make_builder(), context::generate_context());
    // Every window name gets the same simulated window. call_once makes it on the first request,
    // even if several threads ask together.
    harness_->backend().set_native_handle([this](const std::string&) -> Result<std::uintptr_t> {
      std::call_once(made_, [this] { main_ = platform::windows().create_window({"Quorvanel", false, {}}); });
      return main_.value;
    });
    harness_->start();
    EXPECT_TRUE(harness_->backend().sync());
    EXPECT_TRUE(clock_->wait_for_sleeper_until(clock_->now() + 250ms));  // the monitor's first sleep
  }
  // The monitor sleeps on the virtual clock, so after the quit it needs one more 250 ms step to
  // wake and leave its thread; an id of 0 means there is none to wait for. Only then may the
  // harness go, and the backend is unset before the desktops it points to are destroyed.
  ~LockScreenPanicStopTest() override {
    harness_->backend().press_tray_item("quit");
    (void)harness_->backend().wait_for_exit();
    if (auto monitor = hooks::DESKTOP_MONITOR_THREAD_ID.load()) {
      clock_->advance(250ms);
      EXPECT_TRUE(sim::desktop().threads().wait_for_exit(monitor));
    }
    harness_.reset();
    platform::set_desktops_backend(nullptr);
    desktops_.reset();
    sim::reset();
  }

  // One poll of the monitor: its sleep ends, it looks, and it sleeps again (other tasks may
  // sleep on the clock too: the monitor's next wake-up is the one to wait for).
  void poll() {
    // Read before the clock moves, so the look that the advance sets off cannot be missed.
    const auto calls = desktops_->open_input_desktop_calls();
    clock_->advance(250ms);
    ASSERT_TRUE(desktops_->wait_for_open_input_desktop_calls(calls + 1, 20000));
    // now() is already the advanced time: a poll that moves the clock from 250 to 500 ms waits
    // here for a sleeper due at 750. Returning sooner could let the next advance pass before the
    // monitor sleeps again.
    ASSERT_TRUE(clock_->wait_for_sleeper_until(clock_->now() + 250ms));
  }
  // Each change must reach the desktops before the monitor polls, and the poll in between is what
  // lets it see the lock; with both changes before one poll it would find its own desktop again
  // and notice nothing. `seen` is raised twice, once for each change.
  void lock_and_unlock() {
    auto seen = desktops_->changes_seen();
    buses_.logind.set_locked(true);
    ASSERT_TRUE(desktops_->wait_for_changes(++seen, 20000));
    poll();
    buses_.logind.set_locked(false);
    ASSERT_TRUE(desktops_->wait_for_changes(++seen, 20000));
    poll();
  }

  log::CaptureSink log_;
  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  // Declared before the harness, so the virtual clock is in place before the application starts
  // and stays until after it is gone.
  runtime::ScopedClock scoped_{clock_};
  Buses buses_;
  std::unique_ptr<SessionDesktops> desktops_;
  std::unique_ptr<shell::headless::Harness> harness_;
  std::once_flag made_;
  platform::WindowHandle main_{};
};

TEST_F(LockScreenPanicStopTest, UnlockWithTheSwitchOnStopsTheScripts) {
  harness_->app().state<state::AppState>().panic_stop_on_desktop_switch.store(true);
  auto engine = harness_->app().state<commands::ScriptEnginePtr>();
  runtime::CancellationToken script;
  records::Uuid id;
  id.bytes[15] = 9;
  engine->running_scripts().lock()->emplace(id, scripting::RunningScript{.id = id, .cancel_token = script});
  lock_and_unlock();
  EXPECT_EQ(log_.matching("Desktop monitor: switched to foreign desktop \"the lock screen\"").size(), 1u);
  EXPECT_EQ(log_.matching("Desktop monitor: returned to own desktop.").size(), 1u);
  // The stop happens on other threads, so the test waits for the event before it looks at the
  // token and the list.
  ASSERT_TRUE(harness_->backend().wait_for_event("panic-stop-triggered"));
  EXPECT_TRUE(script.is_cancelled());
  EXPECT_TRUE(engine->running_scripts().lock()->empty());
}

TEST_F(LockScreenPanicStopTest, UnlockWithTheSwitchOffStopsNothing) {
  harness_->app().state<state::AppState>().panic_stop_on_desktop_switch.store(false);
  auto engine = harness_->app().state<commands::ScriptEnginePtr>();
  runtime::CancellationToken script;
  records::Uuid id;
  id.bytes[15] = 9;
  engine->running_scripts().lock()->emplace(id, scripting::RunningScript{.id = id, .cancel_token = script});
  // Subscribed before the lock, so that the request sent on the unlock is received here.
  auto requests = hooks::subscribe_panic_stop();
  lock_and_unlock();
  // The monitor still sends its request; the listener leaves everything running.
  EXPECT_TRUE(requests.try_recv().is_message());
  EXPECT_EQ(log_.matching("Desktop monitor: returned to own desktop.").size(), 1u);
  ASSERT_TRUE(harness_->backend().sync());
  EXPECT_TRUE(harness_->backend().events_named("panic-stop-triggered").empty());
  EXPECT_FALSE(script.is_cancelled());
  // The entry has no real script behind it, so it is removed before the fixture shuts the
  // application down.
  engine->running_scripts().lock()->clear();
}

}  // namespace
}  // namespace vornic::platform::linux
