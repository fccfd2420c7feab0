// Hook dispatch must not allocate per event once the pipeline is warm: every key of the
// desktop passes it. Counted through the replaceable global allocation functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/input.h"
#include "platform/keys.h"
#include "platform/test_loop_thread.h"
#include "support/fixture/release_keys.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too (Debian 13's googletest allocates through them): left to the
// sanitizer's, their blocks would come back here to free().
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vornic::platform {
namespace {

using testing::LoopThread;
using testing::SimTest;

class HookAllocationTest : public SimTest {};

TEST_F(HookAllocationTest, WarmPipelineDispatchesWithoutAllocating) {
  const std::size_t start = g_allocations.load();
  delete new int(1);
  ASSERT_GT(g_allocations.load(), start) << "the counter is not in use";
  std::atomic<int> key_calls{0}, mouse_calls{0};
  LoopThread hooks([&] {
    input().set_keyboard_hook([&](int c, WParam m, const KeyboardHookData& d) -> LResult {
      ++key_calls;
      return input().call_next_hook(0, c, m, d);
    });
    input().set_mouse_hook([&](int c, WParam m, const MouseHookData& d) -> LResult {
      ++mouse_calls;
      return input().call_next_hook(0, c, m, d);
    });
  });
  auto round = [&](int n) {
    for (int i = 0; i < n; ++i) {
      sim().input().key_down('A');
      sim().input().key_up('A');
      sim().input().mouse_button(WM_LBUTTONDOWN);
    }
  };
  round(200);
  sim().input().clear_logs();  // keeps the storage the warm-up grew
  const std::size_t before = g_allocations.load();
  round(100);
  const std::size_t during = g_allocations.load() - before;
  EXPECT_EQ(during, 0u) << "allocations while dispatching 300 events";
  EXPECT_EQ(key_calls.load(), 600);
  EXPECT_EQ(mouse_calls.load(), 300);
  release_keys({0x01});
}

}  // namespace
}  // namespace vornic::platform
