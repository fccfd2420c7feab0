#include "runtime/async_mutex.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "runtime/task.h"

namespace vornic::runtime {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, ExcludesConcurrentTasks) {
  AsyncMutex<std::map<int, int>> m;
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 8; ++t) {
    tasks.push_back(spawn([&m] {
      for (int i = 0; i < 500; ++i) {
        auto g = m.lock();
        int v = (*g)[0];
        (*g)[0] = v + 1;
      }
    }));
  }
  for (auto& h : tasks) ASSERT_TRUE(h.wait_for(30s));
  EXPECT_EQ((*m.lock())[0], 4000);
}

TEST(AsyncMutex, CancelledWaitGivesUpWithoutTakingTheLock) {
  AsyncMutex<int> m(1);
  auto held = m.lock();
  CancellationToken token;
  auto waiter = spawn([&m, token] { return m.lock(token).has_value(); });
  token.cancel();
  EXPECT_EQ(waiter.join(), std::optional<bool>(false));
  EXPECT_FALSE(m.try_lock().has_value());  // still ours
  held.unlock();
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(AsyncMutex, WaiterGetsTheLockWhenReleased) {
  AsyncMutex<int> m(0);
  auto held = m.lock();
  auto waiter = spawn([&m] {
    auto g = m.lock(CancellationToken());
    if (!g) return -1;
    return ++**g;
  });
  *held = 10;
  held.unlock();
  EXPECT_EQ(waiter.join(), std::optional<int>(11));
}

TEST(AsyncMutex, ReleasedWhenHolderFails) {
  AsyncMutex<int> m(0);
  set_failure_hook([](const std::string&) {});
  auto bad = spawn([&m] {
    auto g = m.lock();
    throw std::runtime_error("while holding");
  });
  ASSERT_TRUE(bad.wait_for(10s));
  set_failure_hook(nullptr);
  EXPECT_TRUE(m.try_lock().has_value());
}

// More lock waiters than the pool has workers, behind a holder that waits for a task still
// queued: the waits must come to count as blocked, or that task never gets a worker.
TEST(AsyncMutex, LongLockWaitsDoNotStarveQueuedTasks) {
  AsyncMutex<int> m(0);
  CancellationToken holding, go;
  auto holder = spawn([&m, holding, go] {
    auto g = m.lock();
    holding.cancel();
    go.wait();
    ++*g;
  });
  holding.wait();
  std::vector<JoinHandle<void>> lockers;
  for (std::size_t i = 0; i < pool_size() * 2; ++i) lockers.push_back(spawn([&m] { ++*m.lock(); }));
  auto releaser = spawn([go] { go.cancel(); });
  ASSERT_TRUE(releaser.wait_for(20s));
  ASSERT_TRUE(holder.wait_for(20s));
  for (auto& h : lockers) ASSERT_TRUE(h.wait_for(20s));
  EXPECT_EQ(*m.lock(), static_cast<int>(pool_size() * 2 + 1));
}

}  // namespace
}  // namespace vornic::runtime
