#include "runtime/sleep.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "runtime/clock.h"
#include "runtime/task.h"

namespace vornic::runtime {
namespace {

using namespace std::chrono_literals;

class VirtualTime : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualClock> vclock = std::make_shared<VirtualClock>();
  ScopedClock installed{vclock};
};

TEST_F(VirtualTime, TenMinuteSleepEndsWhenClockAdvances) {
  auto h = spawn([] { return sleep_for(10min, CancellationToken()); });
  ASSERT_TRUE(vclock->wait_for_sleepers(1));
  vclock->advance(9min);
  EXPECT_FALSE(h.is_finished());
  EXPECT_EQ(vclock->sleepers(), 1u);
  vclock->advance(1min);
  EXPECT_EQ(vclock->sleepers(), 0u);  // woken sleepers stop counting at once
  ASSERT_TRUE(h.wait_for(10s));
  EXPECT_EQ(h.join(), std::optional<bool>(true));
}

TEST_F(VirtualTime, CancelEndsSleepEarlyWithFalse) {
  CancellationToken token;
  auto h = spawn([token] { return sleep_for(1h, token); });
  ASSERT_TRUE(vclock->wait_for_sleepers(1));
  token.cancel();
  ASSERT_TRUE(h.wait_for(10s));
  EXPECT_EQ(h.join(), std::optional<bool>(false));
  EXPECT_EQ(vclock->sleepers(), 0u);
}

TEST_F(VirtualTime, EdgeDurations) {
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_TRUE(sleep_for(0ms, CancellationToken()));
  EXPECT_TRUE(sleep_for(-5ms, CancellationToken()));
  EXPECT_FALSE(sleep_for(0ms, cancelled));
  EXPECT_FALSE(sleep_for(1h, cancelled));
  EXPECT_EQ(vclock->sleepers(), 0u);
}

// A delay read from a record can be the largest 64-bit millisecond count: it must wait
// (practically forever) rather than wrap around into the past.
TEST_F(VirtualTime, HugeDelaySaturatesInsteadOfWrapping) {
  CancellationToken token;
  auto h = spawn([token] {
    return sleep_for(std::chrono::duration<std::uint64_t, std::milli>(std::numeric_limits<std::uint64_t>::max()),
                     token);
  });
  ASSERT_TRUE(vclock->wait_for_sleepers(1));
  vclock->advance(24h * 365 * 100);
  EXPECT_FALSE(h.is_finished());
  token.cancel();
  EXPECT_EQ(h.join(), std::optional<bool>(false));
}

TEST_F(VirtualTime, SleepersWakeInDeadlineOrderAsTimeAdvances) {
  auto a = spawn([] { sleep_for(100ms); });
  auto b = spawn([] { sleep_for(300ms); });
  ASSERT_TRUE(vclock->wait_for_sleepers(2));
  vclock->advance(150ms);
  ASSERT_TRUE(a.wait_for(10s));
  EXPECT_EQ(vclock->sleepers(), 1u);
  EXPECT_FALSE(b.is_finished());
  vclock->advance(150ms);
  ASSERT_TRUE(b.wait_for(10s));
}

TEST(Clock, WholeMillisBetween) {
  const TimePoint t0(1h);
  struct Case {
    Duration later;
    std::uint64_t ms;
  } cases[] = {
      {0ns, 0}, {999'999ns, 0}, {1'999'900ns, 1}, {2ms, 2}, {-1ms, 0}, {90s, 90'000},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_millis_between(t0, t0 + c.later), c.ms) << c.later.count();
}

TEST(Clock, RealClockIsInstalledByDefaultAndRestored) {
  auto before = clock();
  {
    ScopedClock scoped(std::make_shared<VirtualClock>());
    EXPECT_NE(clock(), before);
  }
  EXPECT_EQ(clock(), before);
  EXPECT_NE(dynamic_cast<RealClock*>(before.get()), nullptr);
}

TEST(Clock, RealSleepCancelledByTokenReturnsPromptly) {
  // Real clock: cancellation from another task ends a long sleep.
  CancellationToken token;
  auto h = spawn([token] { return sleep_for(1h, token); });
  token.cancel();
  ASSERT_TRUE(h.wait_for(10s));
  EXPECT_EQ(h.join(), std::optional<bool>(false));
}

// A timer holds no thread: it counts as a sleeper of the virtual clock until it is due,
// fires in due order on the thread that advances, and one already due fires at once.
TEST(TimerTest, VirtualTimersCountAsSleepersAndFireInDueOrder) {
  VirtualClock clk;
  std::vector<int> fired;
  clk.call_at(clk.now() + 20ms, [&] { fired.push_back(2); });
  clk.call_at(clk.now() + 10ms, [&] { fired.push_back(1); });
  EXPECT_EQ(clk.sleepers(), 2u);
  clk.advance(9ms);
  EXPECT_TRUE(fired.empty());
  clk.advance(11ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(clk.sleepers(), 0u);
  clk.call_at(clk.now(), [&] { fired.push_back(3); });
  EXPECT_EQ(fired.back(), 3);
}

}  // namespace
}  // namespace vornic::runtime
