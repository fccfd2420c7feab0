#include "runtime/select.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime/clock.h"
#include "runtime/task.h"

namespace vornic::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Select, TaskWaitingOnTokenAndTwoReceiversEndsOnCancel) {
  auto [ktx, krx] = broadcast::channel<int>(8);
  auto [mtx, mrx] = broadcast::channel<std::string>(8);
  CancellationToken token;
  auto h = spawn([token, task_krx = std::move(krx), task_mrx = std::move(mrx)]() mutable {
    int handled = 0;
    for (;;) {
      auto s = select(token, task_krx, task_mrx);
      if (s.cancelled()) return handled;
      ++handled;
    }
  });
  ktx.send(1);
  mtx.send("m");
  token.cancel();
  ASSERT_TRUE(h.wait_for(10s));
  auto handled = h.join();
  ASSERT_TRUE(handled.has_value());
  EXPECT_LE(*handled, 2);
}

TEST(Select, DeliversFromTheReadyReceiverWithItsIndex) {
  auto [atx, arx] = broadcast::channel<int>(8);
  auto [btx, brx] = broadcast::channel<std::string>(8);
  CancellationToken token;
  btx.send("hello");
  auto s = select(token, arx, brx);
  ASSERT_TRUE(s.received());
  EXPECT_EQ(s.index(), 1u);
  ASSERT_TRUE(s.is<1>());
  EXPECT_EQ(s.get<1>().value(), "hello");

  atx = broadcast::Sender<int>();
  auto closed = select(token, arx, brx);
  ASSERT_TRUE(closed.is<0>());
  EXPECT_TRUE(closed.get<0>().is_closed());
}

TEST(Select, LagIsReportedAsReady) {
  auto [tx, rx] = broadcast::channel<int>(2);
  for (int i = 0; i < 5; ++i) tx.send(i);
  CancellationToken token;
  auto s = select(token, rx);
  ASSERT_TRUE(s.is<0>());
  EXPECT_TRUE(s.get<0>().is_lagged());
  EXPECT_EQ(s.get<0>().lagged_count(), 3u);
}

TEST(Select, WakesWhenAMessageArrivesLater) {
  auto [tx, rx] = broadcast::channel<int>(8);
  CancellationToken token;
  auto h = spawn([token, task_rx = std::move(rx)]() mutable {
    auto s = select(token, task_rx);
    return s.received() ? s.get<0>().value() : -1;
  });
  tx.send(42);
  EXPECT_EQ(h.join(), std::optional<int>(42));
}

// With every branch ready, each is chosen sometimes: the start is random, so a busy
// channel cannot hide the cancellation forever.
TEST(Select, RandomStartReachesEveryReadyBranch) {
  seed_select(12345);
  auto [atx, arx] = broadcast::channel<int>(1024);
  auto [btx, brx] = broadcast::channel<int>(1024);
  CancellationToken token;
  token.cancel();
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    atx.send(i);
    btx.send(i);
    auto s = select(token, arx, brx);
    seen.insert(s.cancelled() ? "token" : (s.index() == 0 ? "a" : "b"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a", "b", "token"}));
}

TEST(Select, SameSeedGivesSameChoices) {
  auto run = [](std::uint64_t seed) {
    seed_select(seed);
    auto [tx, rx] = broadcast::channel<int>(1024);
    CancellationToken token;
    token.cancel();
    std::string picks;
    for (int i = 0; i < 64; ++i) {
      tx.send(i);
      picks += select(token, rx).cancelled() ? 't' : 'r';
    }
    return picks;
  };
  const std::string seven = run(7);
  EXPECT_EQ(seven, run(7));
  // A select that ignored its seed (or never varied its start) would pass the line above too.
  EXPECT_NE(seven.find('t'), std::string::npos) << seven;
  EXPECT_NE(seven.find('r'), std::string::npos) << seven;
  EXPECT_NE(seven, run(8)) << "another seed gave the same 64 choices";
}

// The task is known to be parked (it counts as a sleeper on the virtual clock) before the
// token is cancelled, so this exercises the wake-up of a blocked select.
TEST(Select, CancelWakesABlockedSelect) {
  auto vclock = std::make_shared<VirtualClock>();
  ScopedClock installed(vclock);
  auto [atx, arx] = broadcast::channel<int>(8);
  auto [btx, brx] = broadcast::channel<int>(8);
  CancellationToken token;
  auto h = spawn([token, task_arx = std::move(arx), task_brx = std::move(brx)]() mutable {
    return select_for(1h, token, task_arx, task_brx).cancelled();
  });
  ASSERT_TRUE(vclock->wait_for_sleepers(1));
  token.cancel();
  ASSERT_TRUE(h.wait_for(10s));
  EXPECT_EQ(h.join(), std::optional<bool>(true));
}

TEST(Select, TimesOutOnVirtualClock) {
  auto vclock = std::make_shared<VirtualClock>();
  ScopedClock installed(vclock);
  auto [tx, rx] = broadcast::channel<int>(8);
  CancellationToken token;
  auto h = spawn([token, task_rx = std::move(rx)]() mutable { return select_for(5s, token, task_rx).timed_out(); });
  ASSERT_TRUE(vclock->wait_for_sleepers(1));
  vclock->advance(5s);
  EXPECT_EQ(h.join(), std::optional<bool>(true));
}

}  // namespace
}  // namespace vornic::runtime
