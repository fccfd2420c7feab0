#include "runtime/sleep.h"

#include "runtime/wait.h"

namespace vornic::runtime {

bool sleep_until(Clock& clk, TimePoint deadline, const CancellationToken& token) {
  if (token.is_cancelled()) return false;
  if (clk.now() >= deadline) return true;
  std::array<Waitable*, 1> sources{&token.state()};
  bool cancelled = detail::block_until(sources, [&] { return token.is_cancelled(); }, &deadline, &clk);
  return !cancelled;
}

void sleep_until(Clock& clk, TimePoint deadline) {
  Waiter waiter;
  while (clk.now() < deadline) clk.wait_until(waiter, deadline);
}

}  // namespace vornic::runtime
