// The keyboard hook procedure sees every key of the desktop, and the platform gives a
// low-level hook only a short time per event: goal under 200 ns per call on its common
// path, with no blocks and with 100 key blocks plus 20 hotkey blocks that do not match.
// The procedure is called directly (no hook chain around it); passing on asks the
// platform's chain, which outside a hook call answers at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "hooks/input_blocker.h"
#include "hooks/input_manager.h"
#include "platform/input.h"

// Counted so that the benchmark also shows the common path allocating nothing. GCC, inlining
// these into the benchmark's registration, takes the malloc inside new for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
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

namespace {

namespace hooks = vornic::hooks;
namespace pf = vornic::platform;

void run(benchmark::State& state) {
  pf::KeyboardHookData press{'Z', 0x2C, 0, 0, 0};
  pf::KeyboardHookData shift{160, 0x2A, 0, 0, 0};
  bool flip = false;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    // Alternate a plain key and a modifier, each as press and release.
    flip = !flip;
    const pf::WParam message = flip ? pf::WM_KEYDOWN : pf::WM_KEYUP;
    benchmark::DoNotOptimize(hooks::keyboard_hook_proc(pf::HC_ACTION, message, press));
    benchmark::DoNotOptimize(hooks::keyboard_hook_proc(pf::HC_ACTION, message, shift));
  }
  const std::size_t allocations = g_allocations.load() - before;
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_KeyboardHookNoBlocks(benchmark::State& state) {
  hooks::shutdown_input_blocker();
  run(state);
}
BENCHMARK(BM_KeyboardHookNoBlocks);

void BM_KeyboardHook100KeyBlocks20HotkeyBlocks(benchmark::State& state) {
  hooks::shutdown_input_blocker();
  hooks::OwnerBlocks blocks;
  for (std::uint16_t i = 0; i < 100; ++i)
    blocks.keys.emplace_back(static_cast<std::uint16_t>(0x30 + i % 40), 0x100u + i);
  hooks::replace_owner_blocks("profile", blocks);
  for (std::uint16_t i = 0; i < 20; ++i)
    hooks::block_hotkey("script:bench", static_cast<std::uint16_t>(0x70 + i), 0x003);
  run(state);
  hooks::shutdown_input_blocker();
}
BENCHMARK(BM_KeyboardHook100KeyBlocks20HotkeyBlocks);

}  // namespace

BENCHMARK_MAIN();
