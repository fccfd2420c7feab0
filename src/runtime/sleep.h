// Sleeps on the installed clock (virtual in tests).
#pragma once

#include <chrono>

#include "runtime/cancellation_token.h"
#include "runtime/clock.h"

namespace vornic::runtime {

// Sleeps until `deadline` on `clk`, or until `token` is cancelled.
// Returns true when the full time passed, false when cancelled (also when the token was
// already cancelled on entry).
bool sleep_until(Clock& clk, TimePoint deadline, const CancellationToken& token);
// Uncancellable.
void sleep_until(Clock& clk, TimePoint deadline);

template <class Rep, class Period>
bool sleep_for(std::chrono::duration<Rep, Period> d, const CancellationToken& token) {
  auto clk = clock();
  return sleep_until(*clk, saturating_add(clk->now(), d), token);
}

template <class Rep, class Period>
void sleep_for(std::chrono::duration<Rep, Period> d) {
  auto clk = clock();
  sleep_until(*clk, saturating_add(clk->now(), d));
}

inline bool sleep_until(TimePoint deadline, const CancellationToken& token) {
  return sleep_until(*clock(), deadline, token);
}
inline void sleep_until(TimePoint deadline) { sleep_until(*clock(), deadline); }

}  // namespace vornic::runtime
