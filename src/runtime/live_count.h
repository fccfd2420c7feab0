// A count of things alive in the process (macro plays, script threads) that a shut-down waits
// to see reach zero. What a user of the count keeps beside it is changed under the count's own
// lock, through the callbacks, so it never disagrees with the count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vornic::runtime {

class LiveCount {
 public:
  // One more; `then(count)` runs under the lock with the new count.
  template <class Then>
  void enter(Then&& then) {
    std::lock_guard lock(mutex_);
    then(++live_);
  }
  void enter() {
    enter([](std::size_t) {});
  }

  // One fewer, then every waiter is woken; `then(count)` runs under the lock with the new count.
  template <class Then>
  void leave(Then&& then) {
    {
      std::lock_guard lock(mutex_);
      then(--live_);
    }
    changed_.notify_all();
  }
  void leave() {
    leave([](std::size_t) {});
  }

  // `read(count)` under the lock, and what it returns.
  template <class Read>
  auto with_count(Read&& read) {
    std::lock_guard lock(mutex_);
    return read(live_);
  }

  // Until the count is zero (true), or `timeout` of real time has passed (false).
  bool wait_for_zero(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return live_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t live_ = 0;
};

}  // namespace vornic::runtime
