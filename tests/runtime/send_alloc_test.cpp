// The keyboard hook sends from inside its hook procedure: a send must not allocate
// beyond moving the message in, even when a receiver is parked waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "runtime/broadcast.h"
#include "runtime/clock.h"
#include "runtime/select.h"
#include "runtime/task.h"

namespace {
thread_local bool t_counting = false;
thread_local int t_allocations = 0;
}  // namespace

// Counting replacements of the plain forms; they defer to malloc and free like the
// defaults do. GCC inlines them into each other and then misreads the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete[](p); }
// The nothrow forms too (Debian 13's googletest allocates through them): left to the
// sanitizer's, their blocks would come back here to free().
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vornic::runtime {
namespace {

using namespace std::chrono_literals;

struct Event {
  std::uint16_t vk = 0;
  std::optional<std::string> device;
};

TEST(SendAllocation, SendIntoFullRingWithParkedReceiverDoesNotAllocate) {
  auto vclock = std::make_shared<VirtualClock>();
  ScopedClock installed(vclock);
  auto [tx, rx] = broadcast::channel<Event>(4);
  auto idle = tx.subscribe();  // a receiver that never reads: the ring wraps for it
  for (int i = 0; i < 8; ++i) tx.send(Event{1, std::string(64, 'd')});
  // Drain the parked one's view so that its wait is real.
  while (!rx.try_recv().is_empty()) {
  }
  CancellationToken token;
  auto parked = spawn([token, task_rx = std::move(rx)]() mutable {
    int got = 0;
    while (got < 3) {
      auto s = select_for(1h, token, task_rx);
      if (!s.received()) return got;
      if (s.get<0>().is_message()) ++got;
    }
    return got;
  });
  ASSERT_TRUE(vclock->wait_for_sleepers(1));

  std::string long_path(64, 'p');  // beyond the small-string buffer
  Event ev{0x41, std::move(long_path)};
  t_counting = true;
  t_allocations = 0;
  tx.send(std::move(ev));  // moved in; the overwritten message is released after
  tx.send(Event{0x42, std::nullopt});
  tx.send(Event{0x43, std::nullopt});
  const int during = t_allocations;
  t_counting = false;
  EXPECT_EQ(during, 0);
  EXPECT_EQ(parked.join(), std::optional<int>(3));
}

}  // namespace
}  // namespace vornic::runtime
