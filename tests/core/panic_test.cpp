// The panic-stop listener on the headless shell: macros, then scripts, then the window,
// then the event; nothing at all with the switch off.
#include "core/panic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "hooks/channels.h"
#include "shell/headless/harness.h"
#include "state.h"

namespace vornic::core {
namespace {

// Records each action in steps_ as it runs, so a test can compare the order. The state is managed
// before the app starts, because the switch the listener obeys lives in it.
class PanicListenerTest : public ::testing::Test {
 protected:
  PanicListenerTest() : harness_(builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }
  ~PanicListenerTest() override {
    // The listener's actions capture this, so the task has to end before any member is destroyed.
    // A test that never calls start() leaves task_ invalid and skips the wait.
    token_.cancel();
    if (task_.valid()) task_.wait();
  }
  static shell::Builder builder() {
    shell::Builder b;
    b.manage(state::AppState{});
    return b;
  }
  void start() {
    PanicStopActions actions;
    actions.stop_all_macros = [this] { note("macros"); };
    actions.stop_all_scripts = [this] { note("scripts"); };
    actions.bring_forward = [this](const shell::Window& w) {
      note("window " + w.label());
      (void)w.show();
    };
    task_ = spawn_panic_listener(harness_.app(), std::move(actions), token_);
  }
  void note(const std::string& step) {
    // The actions run on the listener's task while the test reads the list from its own thread.
    std::lock_guard lock(mutex_);
    steps_.push_back(step);
  }
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

  shell::headless::Harness harness_;
  runtime::CancellationToken token_;
  runtime::JoinHandle<void> task_;
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

TEST_F(PanicListenerTest, StopsMacrosThenScriptsThenBringsTheWindowAndEmitsNull) {
  start();
  // Must follow start(): a signal sent before the channel exists is dropped.
  hooks::send_panic_stop();
  // The event comes after the three actions, so once it is seen the list of steps is complete.
  ASSERT_TRUE(harness_.backend().wait_for_event("panic-stop-triggered"));
  EXPECT_EQ(steps(), (std::vector<std::string>{"macros", "scripts", "window main"}));
  auto events = harness_.backend().events_named("panic-stop-triggered");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(events[0].target, "");  // to every window
}

TEST_F(PanicListenerTest, SwitchOffIgnoresTheRequest) {
  harness_.app().state<state::AppState>().panic_stop_on_desktop_switch.store(false);
  // A channel of the test's own: closing it ends the listener once it has read everything.
  auto [sender, receiver] = runtime::broadcast::channel<hooks::PanicStopSignal>(hooks::PANIC_STOP_CHANNEL_CAPACITY);
  PanicStopActions actions;
  actions.stop_all_macros = [this] { note("macros"); };
  actions.stop_all_scripts = [this] { note("scripts"); };
  sender.send({});
  {
    // The sender dies with this scope and closes the channel. The listener runs on the test's own
    // thread below and would otherwise never return; the one signal sent before is still read.
    auto closing = std::move(sender);
  }
  listen_panic_stop(harness_.app(), std::move(actions), std::move(receiver));
  harness_.backend().sync();
  EXPECT_TRUE(steps().empty());
  EXPECT_TRUE(harness_.backend().events_named("panic-stop-triggered").empty());
}

}  // namespace
}  // namespace vornic::core
