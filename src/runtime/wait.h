// The shared wait loop behind receive, select, sleep and lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "runtime/clock.h"
#include "runtime/waiter.h"

namespace vornic::runtime::detail {

// Links one node per source (null sources are skipped), then alternates `poll()` and
// parking until `poll()` returns true, or until `clk` reaches `*deadline` when a deadline
// is given. Returns true when poll() succeeded. Registering before polling means a
// change that happens between the poll and the park still wakes us.
// Links `nodes` to `sources` (null sources skipped) and unlinks them when it goes.
template <std::size_t N>
class LinkedNodes {
 public:
  LinkedNodes(const std::array<Waitable*, N>& sources, Waiter& waiter) : sources_(sources) {
    for (std::size_t i = 0; i < N; ++i) {
      nodes_[i].waiter = &waiter;
      if (sources_[i] != nullptr) sources_[i]->add_waiter(nodes_[i]);
    }
  }
  ~LinkedNodes() {
    for (std::size_t i = 0; i < N; ++i)
      if (sources_[i] != nullptr) sources_[i]->remove_waiter(nodes_[i]);
  }
  LinkedNodes(const LinkedNodes&) = delete;
  LinkedNodes& operator=(const LinkedNodes&) = delete;

 private:
  const std::array<Waitable*, N>& sources_;
  std::array<WaitNode, N> nodes_;
};

// How long a lock wait goes uncounted by the pool. Locks are held for a few microseconds, so
// a waiter that counted as blocked at once would make the pool start a worker for every
// brief wait: under contention (thousands of plays starting and ending) the threads grew
// with the load. A wait that outlasts this (its holder preempted, or itself waiting) counts
// from then on, so queued tasks are never starved by a lock.
inline constexpr std::chrono::milliseconds kLockWaitUncounted{5};

// block_until without a deadline, for locks: the first kLockWaitUncounted of real time the
// thread parks uncounted, then as any other wait.
template <std::size_t N, class Poll>
void block_on_lock(const std::array<Waitable*, N>& sources, Poll&& poll) {
  Waiter waiter;
  LinkedNodes<N> linked(sources, waiter);
  const TimePoint uncounted_until = std::chrono::steady_clock::now() + kLockWaitUncounted;
  for (;;) {
    if (poll()) return;
    if (std::chrono::steady_clock::now() < uncounted_until) {
      waiter.park_briefly_until_real(uncounted_until);
    } else {
      waiter.park();
    }
  }
}

template <std::size_t N, class Poll>
bool block_until(const std::array<Waitable*, N>& sources, Poll&& poll, const TimePoint* deadline, Clock* clk) {
  Waiter waiter;
  LinkedNodes<N> linked(sources, waiter);
  for (;;) {
    if (poll()) return true;
    if (deadline != nullptr) {
      if (clk->now() >= *deadline) return false;
      clk->wait_until(waiter, *deadline);
    } else {
      waiter.park();
    }
  }
}

}  // namespace vornic::runtime::detail
