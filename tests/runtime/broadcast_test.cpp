#include "runtime/broadcast.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/task.h"

namespace vornic::runtime::broadcast {
namespace {

std::vector<int> drain(Receiver<int>& rx) {
  std::vector<int> got;
  for (;;) {
    auto r = rx.try_recv();
    if (!r.is_message()) break;
    got.push_back(r.value());
  }
  return got;
}

struct LagCase {
  std::size_t capacity;
  int sent;
  std::uint64_t lost;
};

class BroadcastLag : public ::testing::TestWithParam<LagCase> {};

// A receiver that read nothing learns how many it lost, then reads the oldest kept
// message onward, in order.
TEST_P(BroadcastLag, ReportsLostCountThenResumesAtOldestKept) {
  const auto c = GetParam();
  auto [tx, rx] = channel<int>(c.capacity);
  for (int i = 1; i <= c.sent; ++i) tx.send(i);

  if (c.lost > 0) {
    auto first = rx.try_recv();
    ASSERT_TRUE(first.is_lagged());
    EXPECT_EQ(first.lagged_count(), c.lost);
  }
  std::vector<int> expected;
  for (int i = static_cast<int>(c.lost) + 1; i <= c.sent; ++i) expected.push_back(i);
  EXPECT_EQ(drain(rx), expected);
  EXPECT_TRUE(rx.try_recv().is_empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BroadcastLag,
                         ::testing::Values(LagCase{256, 300, 44},  // keyboard-sized channel
                                           LagCase{4, 5, 1},       // panic-stop-sized channel
                                           LagCase{4, 4, 0},       // exactly full: nothing lost
                                           LagCase{32, 1000, 968}, LagCase{1, 3, 2}));

TEST(Broadcast, LaggedOnceThenMessagesEvenWhenMoreArriveInBetween) {
  auto [tx, rx] = channel<int>(4);
  for (int i = 1; i <= 6; ++i) tx.send(i);  // 1,2 lost
  auto lag = rx.try_recv();
  ASSERT_TRUE(lag.is_lagged());
  EXPECT_EQ(lag.lagged_count(), 2u);
  EXPECT_EQ(rx.try_recv().value(), 3);
  tx.send(7);  // overwrites 3 (already read): no new lag
  EXPECT_EQ(drain(rx), (std::vector<int>{4, 5, 6, 7}));
}

TEST(Broadcast, SubscriberSeesOnlyLaterMessages) {
  auto [tx, rx] = channel<std::string>(8);
  tx.send("before");
  auto late = tx.subscribe();
  tx.send("after");
  EXPECT_EQ(rx.try_recv().value(), "before");
  EXPECT_EQ(rx.try_recv().value(), "after");
  EXPECT_EQ(late.try_recv().value(), "after");
  EXPECT_TRUE(late.try_recv().is_empty());
}

TEST(Broadcast, SendWithoutReceiversIsDroppedAndNotSeenLater) {
  auto [tx, rx] = channel<int>(8);
  rx = Receiver<int>();  // drop the only receiver
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send(1), 0u);
  auto sub = tx.subscribe();
  EXPECT_EQ(tx.send(2), 1u);
  EXPECT_EQ(sub.try_recv().value(), 2);
  EXPECT_TRUE(sub.try_recv().is_empty());
}

TEST(Broadcast, ClosedOnlyAfterEverySenderIsGoneAndHeldMessagesRead) {
  auto [tx, rx] = channel<int>(4);
  {
    auto second = tx.clone();
    tx.send(1);
    tx = Sender<int>();
    EXPECT_TRUE(rx.try_recv().is_message());
    EXPECT_TRUE(rx.try_recv().is_empty());  // a sender remains
    second.send(2);
  }
  EXPECT_EQ(rx.recv().value(), 2);  // still delivered after the last sender left
  EXPECT_TRUE(rx.recv().is_closed());
  EXPECT_TRUE(rx.try_recv().is_closed());
}

TEST(Broadcast, ReceiverOfNoChannelIsClosed) {
  Receiver<int> none;
  EXPECT_TRUE(none.try_recv().is_closed());
  EXPECT_TRUE(none.recv().is_closed());
}

TEST(Broadcast, DroppingSendersWakesBlockedReceiver) {
  auto [tx, rx] = channel<int>(4);
  auto h = spawn([r = std::move(rx)]() mutable { return r.recv().status(); });
  tx = Sender<int>();
  ASSERT_TRUE(h.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(h.join(), RecvStatus::Closed);
}

TEST(Broadcast, TwoReceiversProgressIndependently) {
  auto [tx, fast] = channel<int>(16);
  auto slow = tx.subscribe();
  for (int i = 0; i < 10; ++i) {
    tx.send(i);
    EXPECT_EQ(fast.try_recv().value(), i);
  }
  std::vector<int> all;
  for (int i = 0; i < 10; ++i) all.push_back(i);
  EXPECT_EQ(drain(slow), all);
}

TEST(Broadcast, CopiedReceiverKeepsItsPositionAndCountsAsSubscriber) {
  auto [tx, rx] = channel<int>(8);
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(rx.try_recv().value(), 1);
  Receiver<int> copy = rx;
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_EQ(copy.try_recv().value(), 2);
  EXPECT_EQ(rx.try_recv().value(), 2);
  auto fresh = rx.resubscribe();
  tx.send(3);
  EXPECT_EQ(fresh.try_recv().value(), 3);
  EXPECT_EQ(fresh.len(), 0u);
  EXPECT_EQ(rx.len(), 1u);
}

TEST(Broadcast, CapacityZeroIsRefused) { EXPECT_THROW(channel<int>(0), std::invalid_argument); }

// Many senders on many threads: each receiver gets every message exactly once, and
// each sender's messages stay in the order that sender sent them.
TEST(Broadcast, ConcurrentSendersKeepPerSenderOrder) {
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = channel<std::pair<int, int>>(kSenders * kEach);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&tx, s] {
      for (int i = 0; i < kEach; ++i) tx.send({s, i});
    });
  }
  std::vector<int> next(kSenders, 0);
  for (int n = 0; n < kSenders * kEach; ++n) {
    auto r = rx.recv();
    ASSERT_TRUE(r.is_message());
    auto [s, i] = r.value();
    ASSERT_EQ(i, next[s]);
    ++next[s];
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace vornic::runtime::broadcast
