// The queue of events on their way to a page: bounded, in order, and telling the page what
// it missed.
#include "shell/event_batcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vornic::shell {
namespace {

// "log" events give way, grouped by their payload's first character; markers read "<group>x<count>".
std::unique_ptr<EventBatcher> make_batcher(EventBatcher::Limits limits) {
  auto batcher = std::make_unique<EventBatcher>(limits);
  batcher->set_drop_policy("log", DropPolicy{[](std::string_view payload) { return std::string(payload.substr(0, 1)); },
                                             [](std::string_view group, std::uint64_t n) {
                                               return std::string(group) + "x" + std::to_string(n);
                                             }});
  return batcher;
}

std::vector<std::string> drain(EventBatcher& batcher, std::size_t* batches = nullptr) {
  std::vector<std::string> out;
  for (auto batch = batcher.take_batch(); !batch.empty(); batch = batcher.take_batch()) {
    if (batches) ++*batches;
    for (auto& e : batch) out.push_back(e.event + ":" + e.payload);
  }
  return out;
}

TEST(EventBatcher, KeepsOrderAndHandsOverBoundedBatches) {
  auto owned = make_batcher({.max_pending = 100, .max_pending_bytes = 1 << 20, .max_batch = 4});
  EventBatcher& batcher = *owned;
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    const std::string name = i % 3 ? "log" : "changed";
    batcher.push({"", name, "a" + std::to_string(i)});
    expected.push_back(name + ":a" + std::to_string(i));
  }
  std::size_t batches = 0;
  EXPECT_EQ(drain(batcher, &batches), expected);
  EXPECT_EQ(batches, 3u);
  EXPECT_EQ(batcher.dropped(), 0u);
}

TEST(EventBatcher, APageThatFallsBehindGetsAMarkerInPlaceOfWhatWasDropped) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pushes;  // event, payload
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"drops of one group become one marker",
       {{"log", "a1"}, {"log", "a2"}, {"log", "a3"}, {"log", "a4"}, {"log", "a5"}},
       {"log:a1", "log:a2", "log:ax3"}},
      {"each group has its own marker, in the place of its first drop",
       {{"log", "a1"}, {"log", "b1"}, {"log", "a2"}, {"log", "b2"}, {"log", "a3"}},
       {"log:a1", "log:b1", "log:ax2", "log:bx1"}},
      {"events without a policy are never dropped",
       {{"log", "a1"}, {"log", "a2"}, {"changed", "c1"}, {"log", "a3"}, {"changed", "c2"}},
       {"log:a1", "log:a2", "changed:c1", "log:ax1", "changed:c2"}},
  };
  for (const auto& c : cases) {
    auto owned = make_batcher({.max_pending = 2, .max_pending_bytes = 1 << 20, .max_batch = 100});
    EventBatcher& batcher = *owned;
    for (const auto& [event, payload] : c.pushes) batcher.push({"", event, payload});
    EXPECT_EQ(drain(batcher), c.delivered) << c.name;
  }
}

TEST(EventBatcher, AfterAMarkerIsTakenLaterDropsStartANewOne) {
  auto owned = make_batcher({.max_pending = 1, .max_pending_bytes = 1 << 20, .max_batch = 1});
  EventBatcher& batcher = *owned;
  batcher.push({"", "log", "a1"});
  batcher.push({"", "log", "a2"});  // dropped: a marker
  EXPECT_EQ(batcher.take_batch()[0].payload, "a1");
  batcher.push({"", "log", "a3"});  // still full (the marker waits): counted in it
  EXPECT_EQ(batcher.take_batch()[0].payload, "ax2");
  batcher.push({"", "log", "a4"});
  batcher.push({"", "log", "a5"});
  EXPECT_EQ(drain(batcher), (std::vector<std::string>{"log:a4", "log:ax1"}));
  EXPECT_EQ(batcher.dropped(), 3u);
}

TEST(EventBatcher, TheBytesBoundTheQueueAndTheBatch) {
  auto owned = make_batcher({.max_pending = 100, .max_pending_bytes = 10, .max_batch = 100, .max_batch_bytes = 6});
  EventBatcher& batcher = *owned;
  batcher.push({"", "log", "a1234"});
  batcher.push({"", "log", "a1234"});
  batcher.push({"", "log", "a1234"});  // 15 bytes would be over 10
  std::size_t batches = 0;
  EXPECT_EQ(drain(batcher, &batches), (std::vector<std::string>{"log:a1234", "log:a1234", "log:ax1"}));
  EXPECT_EQ(batches, 2u);
}

TEST(EventBatcher, AskForATakeOnlyWhenNoneIsPending) {
  EventBatcher batcher;
  EXPECT_TRUE(batcher.push({"", "e", "1"}));
  EXPECT_FALSE(batcher.push({"", "e", "2"}));
  EXPECT_EQ(batcher.take_batch().size(), 2u);
  // Still wanted until a take finds the queue empty.
  EXPECT_FALSE(batcher.push({"", "e", "3"}));
  EXPECT_EQ(batcher.take_batch().size(), 1u);
  EXPECT_TRUE(batcher.take_batch().empty());
  EXPECT_TRUE(batcher.push({"", "e", "4"}));
}

// A producer that waits for room rather than flooding: when it may wait, and what ends it.
TEST(EventBatcher, AWaitForRoomEndsAtOnceWhenItNeedNotOrCannotWait) {
  using namespace std::chrono_literals;
  const auto far = std::chrono::steady_clock::now() + 60s;
  const auto past = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    int queued;  // "log" events queued first (the bound is 2)
    std::string event;
    std::chrono::steady_clock::time_point deadline;
    bool stopped;
    bool fits;
  };
  const Case cases[] = {
      {"room in the queue", 1, "log", far, false, true},
      {"an event that is never dropped", 2, "changed", far, false, true},
      {"stopped", 2, "log", far, true, false},
      {"the deadline passed", 2, "log", past, false, false},
  };
  for (const auto& c : cases) {
    auto owned = make_batcher({.max_pending = 2, .max_pending_bytes = 1 << 20, .max_batch = 100});
    for (int i = 0; i < c.queued; ++i) owned->push({"", "log", "a"});
    EXPECT_EQ(owned->wait_for_room(c.event, 1, c.deadline, [&] { return c.stopped; }), c.fits) << c.name;
    EXPECT_EQ(owned->waiting_for_room(), 0u) << c.name;
  }
}

TEST(EventBatcher, AWaitingProducerIsLetInByATakeAndAPageThatTookNothingHoldsNoneUp) {
  using namespace std::chrono_literals;
  auto owned = make_batcher({.max_pending = 2, .max_pending_bytes = 1 << 20, .max_batch = 1});
  EventBatcher& batcher = *owned;
  const auto far = [] { return std::chrono::steady_clock::now() + 60s; };
  const auto fill = [&] {
    while (batcher.pending() < 2) batcher.push({"", "log", "a"});
  };
  const auto wait_on_other_thread = [&] {
    auto fits = std::async(std::launch::async, [&] { return batcher.wait_for_room("log", 1, far(), nullptr); });
    while (batcher.waiting_for_room() == 0) std::this_thread::yield();
    return fits;
  };
  fill();
  auto fits = wait_on_other_thread();
  EXPECT_EQ(batcher.take_batch().size(), 1u);
  EXPECT_TRUE(fits.get());

  // A wait that gives up marks the page as not taking: the next ones give way at once...
  fill();
  EXPECT_FALSE(batcher.wait_for_room("log", 1, std::chrono::steady_clock::now(), nullptr));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(batcher.wait_for_room("log", 1, far(), nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // ...until the page takes again.
  EXPECT_EQ(batcher.take_batch().size(), 1u);
  fill();
  fits = wait_on_other_thread();
  EXPECT_EQ(batcher.take_batch().size(), 1u);
  EXPECT_TRUE(fits.get());
}

}  // namespace
}  // namespace vornic::shell
