#include "platform/sim/desktop.h"

#include "platform/sim/world.h"

namespace vornic::platform::sim {

using namespace detail;

void Desktop::reset() { reset_world(); }

bool Desktop::wait_idle(std::chrono::milliseconds timeout) { return input().wait_idle(timeout); }

bool Desktop::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  World& w = world();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      Lock lk(w.mu);
      seen = w.change_seq;
    }
    if (done()) return true;
    Lock lk(w.mu);
    if (!w.changed_cv.wait_until(lk, deadline, [&] { return w.change_seq != seen; })) {
      lk.unlock();
      return done();
    }
  }
}

void Desktop::on_reset(std::function<void()> reset_group) {
  Lock lk(world().mu);
  world().reset_hooks.push_back(std::move(reset_group));
}

Desktop& desktop() {
  static Desktop* d = new Desktop();
  return *d;
}

}  // namespace vornic::platform::sim
