#include "runtime/clock.h"

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace vornic::runtime {
namespace {

std::shared_ptr<Clock> real_clock() {
  static auto* c = new std::shared_ptr<Clock>(std::make_shared<RealClock>());  // never destroyed
  return *c;
}

std::atomic<std::shared_ptr<Clock>>& installed() {
  static auto* slot = new std::atomic<std::shared_ptr<Clock>>(real_clock());  // never destroyed
  return *slot;
}

// One thread serves every timer on the real clock, whatever their number.
class TimerThread {
 public:
  void add(TimePoint due, std::function<void()> fire) {
    bool earliest;
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
      earliest = timers_.empty() || due < timers_.begin()->first;
      timers_.emplace(due, std::move(fire));
    }
    if (earliest) changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const TimePoint due = timers_.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        // Far deadlines in slices, as in Waiter::park_until_real.
        const auto now = std::chrono::steady_clock::now();
        changed_.wait_until(lock, due - now > std::chrono::hours(1) ? now + std::chrono::hours(1) : due);
        continue;
      }
      std::vector<std::function<void()>> ready;
      const TimePoint now = std::chrono::steady_clock::now();
      while (!timers_.empty() && timers_.begin()->first <= now) {
        ready.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
      lock.unlock();
      for (auto& fire : ready) fire();
      ready.clear();  // what the timers held goes before the lock is taken again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<TimePoint, std::function<void()>> timers_;
  bool started_ = false;
};

TimerThread& timer_thread() {
  static auto* t = new TimerThread;  // never destroyed: detached, serves until the process ends
  return *t;
}

}  // namespace

TimePoint RealClock::now() const { return std::chrono::steady_clock::now(); }

void RealClock::wait_until(Waiter& waiter, TimePoint deadline) { waiter.park_until_real(deadline); }

void RealClock::call_at(TimePoint due, std::function<void()> fire) { timer_thread().add(due, std::move(fire)); }

void VirtualClock::call_at(TimePoint due, std::function<void()> fire) {
  {
    std::unique_lock lock(mutex_);
    if (now_ < due) {
      timers_.emplace(due, std::move(fire));
      lock.unlock();
      sleepers_changed_.notify_all();
      return;
    }
  }
  fire();
}

VirtualClock::VirtualClock(TimePoint start) : now_(start) {}

TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::wait_until(Waiter& waiter, TimePoint deadline) {
  WaitNode node(&waiter);
  node.deadline = deadline;
  {
    std::lock_guard lock(mutex_);
    if (now_ >= deadline) return;
    sleepers_.push(node);
  }
  sleepers_changed_.notify_all();
  waiter.park();
  bool changed;
  {
    std::lock_guard lock(mutex_);
    changed = node.linked;
    sleepers_.erase(node);
  }
  if (changed) sleepers_changed_.notify_all();
}

void VirtualClock::advance(Duration by) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    now_ = saturating_add(now_, by);
    const TimePoint t = now_;
    sleepers_.notify_and_unlink_if([t](const WaitNode& n) { return n.deadline <= t; });
    while (!timers_.empty() && timers_.begin()->first <= t) {
      ready.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
  }
  sleepers_changed_.notify_all();
  for (auto& fire : ready) fire();
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size() + timers_.size();
}

bool VirtualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, real_timeout, [&] { return sleepers_.size() + timers_.size() >= count; });
}

bool VirtualClock::wait_for_sleeper_until(TimePoint deadline, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, real_timeout, [&] {
    return sleepers_.any_of([&](const WaitNode& n) { return n.deadline == deadline; }) || timers_.count(deadline) > 0;
  });
}

std::shared_ptr<Clock> clock() { return installed().load(std::memory_order_acquire); }

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) {
  if (!c) c = real_clock();
  return installed().exchange(std::move(c), std::memory_order_acq_rel);
}

TimePoint now() { return clock()->now(); }

std::uint64_t whole_millis_between(TimePoint earlier, TimePoint later) {
  if (later <= earlier) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count());
}

}  // namespace vornic::runtime
