// The desktop monitor on virtual time: each 250 ms step is one poll of the simulated input
// desktop; a return home after any stay away gives one panic-stop request.
#include "hooks/desktop_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "hooks/channels.h"
#include "platform/sim/desktop.h"
#include "runtime/clock.h"
#include "shell/log.h"

namespace vornic::hooks {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;

// Waits (real time, bounded) for a log line the monitor's thread writes after its last call.
bool wait_for_log(const log::CaptureSink& sink, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sink.matching(text).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class DesktopMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    requests_ = subscribe_panic_stop();
    ASSERT_TRUE(start_desktop_monitor());
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
  }
  void TearDown() override {
    stop();
    // The thread clears the flag once more as it ends; the next test starts after that.
    ASSERT_TRUE(sim::desktop().threads().wait_for_exit(DESKTOP_MONITOR_THREAD_ID.load()));
    sim::reset();
  }

  // One poll with the input desktop as `set` left it.
  void poll() {
    auto calls = sim::desktop().desktops().open_input_desktop_calls();
    clock_->advance(250ms);
    ASSERT_TRUE(sim::desktop().desktops().wait_for_open_input_desktop_calls(calls + 1));
    if (DESKTOP_MONITOR_RUNNING.load()) {
      ASSERT_TRUE(clock_->wait_for_sleepers(1));
    }
  }
  void stop() {
    if (!DESKTOP_MONITOR_RUNNING.load()) return;
    DESKTOP_MONITOR_RUNNING.store(false);
    clock_->advance(250ms);
    ASSERT_TRUE(wait_for_log(sink_, "Desktop monitor stopped"));
  }
  std::size_t requests() {
    std::size_t n = 0;
    while (requests_.try_recv().is_message()) ++n;
    return n;
  }
  std::size_t logged(const std::string& text) { return sink_.matching(text).size(); }

  log::CaptureSink sink_;
  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_{clock_};
  Receiver<PanicStopSignal> requests_;
};

TEST_F(DesktopMonitorTest, SecureDesktopAndBackGivesOneRequest) {
  EXPECT_EQ(logged("Desktop monitor started (own desktop: \"Default\")"), 1u);
  poll();
  EXPECT_EQ(requests(), 0u);
  sim::desktop().desktops().make_input_desktop_unreadable();
  poll();
  poll();
  EXPECT_EQ(logged("Desktop monitor: OpenInputDesktop failed, assuming secure desktop"), 1u);
  EXPECT_EQ(requests(), 0u);
  sim::desktop().desktops().set_input_desktop("Default");
  poll();
  EXPECT_EQ(logged("Desktop monitor: returned to own desktop."), 1u);
  EXPECT_EQ(requests(), 1u);
  poll();
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(sim::desktop().desktops().open_handle_count(), 0u);
}

TEST_F(DesktopMonitorTest, ForeignThenUnreadableThenHomeLogsTheFirstChangeAndTheReturn) {
  sim::desktop().desktops().set_input_desktop("Winlogon");
  poll();
  sim::desktop().desktops().make_input_desktop_unreadable();
  poll();
  sim::desktop().desktops().set_input_desktop("Default");
  poll();
  EXPECT_EQ(logged("Desktop monitor: switched to foreign desktop \"Winlogon\""), 1u);
  EXPECT_EQ(logged("Desktop monitor: OpenInputDesktop failed"), 0u);
  EXPECT_EQ(requests(), 1u);
}

TEST_F(DesktopMonitorTest, NamesDifferingOnlyInCaseAreForeign) {
  sim::desktop().desktops().set_input_desktop("default");
  poll();
  EXPECT_EQ(logged("Desktop monitor: switched to foreign desktop \"default\""), 1u);
}

TEST_F(DesktopMonitorTest, AStayAwayBetweenPollsIsNotNoticed) {
  sim::desktop().desktops().make_input_desktop_unreadable();
  sim::desktop().desktops().set_input_desktop("Default");
  poll();
  EXPECT_EQ(requests(), 0u);
}

TEST_F(DesktopMonitorTest, ClearedFlagEndsAfterThePollInProgress) {
  DESKTOP_MONITOR_RUNNING.store(false);
  poll();  // the sleep already begun still ends in a poll
  ASSERT_TRUE(wait_for_log(sink_, "Desktop monitor stopped"));
  EXPECT_EQ(clock_->sleepers(), 0u);
  EXPECT_FALSE(DESKTOP_MONITOR_RUNNING.load());
}

TEST_F(DesktopMonitorTest, SecondStartWhileRunningStartsNoSecondThread) {
  ASSERT_TRUE(start_desktop_monitor());
  EXPECT_FALSE(clock_->wait_for_sleepers(2, 50ms));
  EXPECT_EQ(logged("Desktop monitor started"), 1u);
}

TEST_F(DesktopMonitorTest, RestartDuringTheStoppedMonitorsLastSleepLeavesOneMonitor) {
  const auto old_thread = DESKTOP_MONITOR_THREAD_ID.load();
  DESKTOP_MONITOR_RUNNING.store(false);  // as the shutdown does
  ASSERT_TRUE(start_desktop_monitor());
  ASSERT_TRUE(clock_->wait_for_sleepers(2));
  ASSERT_NE(DESKTOP_MONITOR_THREAD_ID.load(), old_thread);

  sim::desktop().desktops().make_input_desktop_unreadable();
  const auto calls = sim::desktop().desktops().open_input_desktop_calls();
  clock_->advance(250ms);  // both poll once; then the old one stops without touching the flag
  ASSERT_TRUE(sim::desktop().desktops().wait_for_open_input_desktop_calls(calls + 2));
  ASSERT_TRUE(sim::desktop().threads().wait_for_exit(old_thread));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_TRUE(DESKTOP_MONITOR_RUNNING.load());
  EXPECT_EQ(logged("Desktop monitor stopped"), 1u);

  sim::desktop().desktops().set_input_desktop("Default");
  poll();
  EXPECT_EQ(requests(), 1u);  // one monitor, one request
}

TEST(DesktopMonitorStartTest, FailuresLeaveItRestartable) {
  sim::reset();
  log::CaptureSink sink;
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);

  sim::desktop().threads().fail_spawn();
  auto started = start_desktop_monitor();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("Failed to spawn desktop monitor thread: ", 0), 0u) << started.error();
  EXPECT_FALSE(DESKTOP_MONITOR_RUNNING.load());  // a later start may try again

  sim::desktop().desktops().fail_thread_desktop(true);
  ASSERT_TRUE(start_desktop_monitor());
  ASSERT_TRUE(wait_for_log(sink, "Desktop monitor: could not read thread desktop name, monitoring disabled"));
  ASSERT_TRUE(sim::desktop().threads().wait_for_exit(DESKTOP_MONITOR_THREAD_ID.load()));
  EXPECT_FALSE(DESKTOP_MONITOR_RUNNING.load());
  sim::reset();
}

}  // namespace
}  // namespace vornic::hooks
