// The runtime's clock: every sleep, timed wait and step timestamp goes through the
// installed clock, so tests can run timing logic on virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "runtime/waiter.h"

namespace vornic::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for delays and elapsed times.
  virtual TimePoint now() const = 0;
  // Blocks until `waiter` is notified or this clock reaches `deadline`, whichever comes
  // first (may also return early; callers re-check their conditions).
  virtual void wait_until(Waiter& waiter, TimePoint deadline) = 0;
  // Calls `fire` once, when this clock reaches `due`, on a thread of the clock's (the real
  // clock's timer thread, or whoever advances a virtual clock): `fire` must only hand work
  // on, never block. Timers hold no thread while they wait.
  virtual void call_at(TimePoint due, std::function<void()> fire) = 0;
};

// The steady clock of the machine.
class RealClock final : public Clock {
 public:
  TimePoint now() const override;
  void wait_until(Waiter& waiter, TimePoint deadline) override;
  void call_at(TimePoint due, std::function<void()> fire) override;
};

// A clock that moves only when told. Sleepers on it wake when advance() passes their
// deadline; tests use wait_for_sleepers() to know a task has reached its sleep.
class VirtualClock final : public Clock {
 public:
  // Starts well away from the epoch so that earlier instants stay representable.
  explicit VirtualClock(TimePoint start = TimePoint(std::chrono::hours(24)));

  TimePoint now() const override;
  void wait_until(Waiter& waiter, TimePoint deadline) override;
  void call_at(TimePoint due, std::function<void()> fire) override;

  // Moves time forward, wakes every sleeper whose deadline has been reached and fires every
  // timer that is due (on this thread, in due order). A wakened sleeper or fired timer stops
  // counting as a sleeper at once.
  void advance(Duration by);
  // Number of waits currently blocked on this clock, pending timers included.
  std::size_t sleepers() const;
  // Waits (on a condition, not by polling) until at least `count` waits are blocked on
  // this clock. Gives up after `real_timeout` and returns false, so a broken test
  // fails instead of hanging.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;
  // Like wait_for_sleepers, for one wait that ends at `deadline`: a test that must know one
  // task has reached its sleep, while other tasks sleep on the same clock.
  bool wait_for_sleeper_until(TimePoint deadline,
                              std::chrono::milliseconds real_timeout = std::chrono::seconds(120)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable sleepers_changed_;
  TimePoint now_;
  WaitList sleepers_;
  std::multimap<TimePoint, std::function<void()>> timers_;
};

// The installed clock (the real clock until another is installed).
std::shared_ptr<Clock> clock();
// Installs `c` (nullptr: the real clock) and returns the previous one. Waits already
// blocked keep the clock they started on.
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c);
// clock()->now().
TimePoint now();

// Installs a clock for a scope (tests) and restores the previous one after.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> c) : previous_(set_clock(std::move(c))) {}
  ~ScopedClock() { set_clock(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

// Whole milliseconds from `earlier` to `later`, the fraction dropped; 0 when `later` is
// before `earlier`.
std::uint64_t whole_millis_between(TimePoint earlier, TimePoint later);

// `from + d`, clamped to the end of the clock's range instead of overflowing (a delay
// read from a record can be as large as the largest unsigned 64-bit millisecond count).
template <class Rep, class Period>
TimePoint saturating_add(TimePoint from, std::chrono::duration<Rep, Period> d) {
  using std::chrono::duration;
  if (d <= duration<Rep, Period>::zero()) {
    // Negative waits end at once; no need to represent them precisely.
    return from;
  }
  const auto room = TimePoint::max() - from;
  using Wide = std::chrono::duration<long double, Duration::period>;
  if (Wide(d) >= Wide(room)) return TimePoint::max();
  return from + std::chrono::duration_cast<Duration>(d);
}

}  // namespace vornic::runtime
