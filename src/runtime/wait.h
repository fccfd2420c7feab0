// The shared wait loop behind receive, select, sleep and lock.
#pragma once

#include <array>
#include <cstddef>

#include "runtime/clock.h"
#include "runtime/waiter.h"

namespace vornic::runtime::detail {

// Links one node per source (null sources are skipped), then alternates `poll()` and
// parking until `poll()` returns true, or until `clk` reaches `*deadline` when a deadline
// is given. Returns true when poll() succeeded. Registering before polling means a
// change that happens between the poll and the park still wakes us.
template <std::size_t N, class Poll>
bool block_until(const std::array<Waitable*, N>& sources, Poll&& poll, const TimePoint* deadline, Clock* clk) {
  Waiter waiter;
  std::array<WaitNode, N> nodes;
  for (std::size_t i = 0; i < N; ++i) {
    nodes[i].waiter = &waiter;
    if (sources[i] != nullptr) sources[i]->add_waiter(nodes[i]);
  }
  struct Unlink {
    const std::array<Waitable*, N>& s;
    std::array<WaitNode, N>& n;
    ~Unlink() {
      for (std::size_t i = 0; i < N; ++i) {
        if (s[i] != nullptr) s[i]->remove_waiter(n[i]);
      }
    }
  } unlink{sources, nodes};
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
