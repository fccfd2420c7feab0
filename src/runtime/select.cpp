#include "runtime/select.h"

#include <atomic>
#include <random>

namespace vornic::runtime {
namespace {

std::atomic<std::uint64_t> g_seed{0};
std::atomic<std::uint64_t> g_generation{0};

struct ThreadRng {
  std::uint64_t generation = ~std::uint64_t{0};
  std::uint64_t state = 0;
};

thread_local ThreadRng t_rng;

// splitmix64: small, fast and good enough to spread the start branch.
std::uint64_t next(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void seed_select(std::uint64_t seed) {
  g_seed.store(seed, std::memory_order_relaxed);
  g_generation.fetch_add(1, std::memory_order_release);
}

namespace detail {

std::size_t select_start(std::size_t n) {
  const std::uint64_t gen = g_generation.load(std::memory_order_acquire);
  if (t_rng.generation != gen) {
    t_rng.generation = gen;
    t_rng.state = gen == 0 ? std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32)
                           : g_seed.load(std::memory_order_relaxed);
  }
  return static_cast<std::size_t>(next(t_rng.state) % n);
}

}  // namespace detail
}  // namespace vornic::runtime
