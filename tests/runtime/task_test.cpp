#include "runtime/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/cancellation_token.h"

namespace vornic::runtime {
namespace {

using namespace std::chrono_literals;

// Collects what reaches the failure hook; restores the default hook afterwards.
class FailureHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_failure_hook([this](const std::string& d) {
      std::lock_guard lock(mutex_);
      failures_.push_back(d);
    });
  }
  void TearDown() override { set_failure_hook(nullptr); }
  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

TEST_F(FailureHookTest, EscapingExceptionReachesHookOnceAndLaterTasksRun) {
  auto bad = spawn([] { throw std::runtime_error("boom in task"); });
  ASSERT_TRUE(bad.wait_for(10s));
  EXPECT_TRUE(bad.failed());
  EXPECT_FALSE(bad.join());
  EXPECT_EQ(failures(), std::vector<std::string>{"boom in task"});

  // The pool goes on: many later tasks all run.
  std::atomic<int> ran{0};
  std::vector<JoinHandle<void>> later;
  for (int i = 0; i < 2 * static_cast<int>(pool_size()) + 3; ++i) later.push_back(spawn([&] { ++ran; }));
  for (auto& h : later) {
    ASSERT_TRUE(h.wait_for(10s));
    EXPECT_TRUE(h.join());
  }
  EXPECT_EQ(ran.load(), static_cast<int>(later.size()));
  EXPECT_EQ(failures().size(), 1u);
}

TEST_F(FailureHookTest, NonStandardExceptionIsDescribed) {
  auto h = spawn([] { throw 42; });
  ASSERT_TRUE(h.wait_for(10s));
  EXPECT_EQ(failures(), std::vector<std::string>{"unknown exception"});
}

TEST_F(FailureHookTest, ValueTaskGivesNothingWhenItFails) {
  auto ok = spawn([] { return std::string("value"); });
  auto bad = spawn([]() -> std::string { throw std::logic_error("no value"); });
  EXPECT_EQ(ok.join(), std::optional<std::string>("value"));
  EXPECT_EQ(bad.join(), std::nullopt);
}

TEST(Task, MoveOnlyCapturesAreReleasedBeforeJoinReturns) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  auto h = spawn([p = std::make_unique<std::shared_ptr<int>>(std::move(owned))] { return **p; });
  EXPECT_EQ(h.join(), std::optional<int>(7));
  EXPECT_TRUE(watch.expired());
}

// More tasks blocked in waits than the pool has workers: the pool grows instead of
// letting the queued task that would release them starve.
TEST(Task, BlockedTasksDoNotStarveQueuedOnes) {
  CancellationToken release;
  const std::size_t blocked = pool_size() * 2;
  std::vector<JoinHandle<void>> waiting;
  for (std::size_t i = 0; i < blocked; ++i) waiting.push_back(spawn([release] { release.wait(); }));
  auto releaser = spawn([release] { release.cancel(); });
  ASSERT_TRUE(releaser.wait_for(10s));
  for (auto& h : waiting) ASSERT_TRUE(h.wait_for(10s));
}

TEST(Task, TaskWaitingOnAnotherTaskFromInsideThePool) {
  std::vector<JoinHandle<int>> outer;
  for (std::size_t i = 0; i < pool_size() * 2; ++i) {
    outer.push_back(spawn([i] {
      auto inner = spawn([i] { return static_cast<int>(i) * 2; });
      return *inner.join() + 1;
    }));
  }
  for (std::size_t i = 0; i < outer.size(); ++i) {
    ASSERT_TRUE(outer[i].wait_for(10s));
    EXPECT_EQ(outer[i].join(), std::optional<int>(static_cast<int>(i) * 2 + 1));
  }
}

TEST(Task, WaitIdleReturnsAfterDetachedTasksEnd) {
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) spawn([&] { ++done; }).detach();
  wait_idle();
  EXPECT_EQ(done.load(), 20);
}

TEST(Task, ThrowingHookDoesNotStopThePool) {
  set_failure_hook([](const std::string&) { throw std::runtime_error("hook fails too"); });
  auto bad = spawn([] { throw std::runtime_error("x"); });
  ASSERT_TRUE(bad.wait_for(10s));
  set_failure_hook(nullptr);
  EXPECT_EQ(spawn([] { return 1; }).join(), std::optional<int>(1));
}

}  // namespace
}  // namespace vornic::runtime

namespace vornic::runtime {
namespace {

TEST(CancellationToken, ClonesShareOneStateAndCancelIsFinal) {
  CancellationToken a;
  CancellationToken b = a.clone();
  CancellationToken other;
  EXPECT_TRUE(a.same_as(b));
  EXPECT_FALSE(a.same_as(other));
  EXPECT_FALSE(b.is_cancelled());
  b.cancel();
  b.cancel();  // a second cancel changes nothing
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
  a.wait();  // returns at once once cancelled
}

TEST(CancellationToken, CancelWakesEveryWaiter) {
  CancellationToken token;
  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 6; ++i) waiters.push_back(spawn([token] { token.wait(); }));
  token.cancel();
  for (auto& h : waiters) ASSERT_TRUE(h.wait_for(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vornic::runtime
