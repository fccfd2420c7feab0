#include "runtime/clock.h"

#include <atomic>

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

}  // namespace

TimePoint RealClock::now() const { return std::chrono::steady_clock::now(); }

void RealClock::wait_until(Waiter& waiter, TimePoint deadline) { waiter.park_until_real(deadline); }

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
  {
    std::lock_guard lock(mutex_);
    now_ = saturating_add(now_, by);
    const TimePoint t = now_;
    sleepers_.notify_and_unlink_if([t](const WaitNode& n) { return n.deadline <= t; });
  }
  sleepers_changed_.notify_all();
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

bool VirtualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(mutex_);
  return sleepers_changed_.wait_for(lock, real_timeout, [&] { return sleepers_.size() >= count; });
}

std::shared_ptr<Clock> clock() { return installed().load(std::memory_order_acquire); }

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) {
  if (!c) c = real_clock();
  return installed().exchange(std::move(c), std::memory_order_acq_rel);
}

TimePoint now() { return clock()->now(); }

std::uint64_t whole_millis_between(TimePoint earlier, TimePoint later) {
  if (later <= earlier) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count());
}

}  // namespace vornic::runtime
