#include "platform/key_trace.h"

#include <time.h>

namespace vornic::platform::key_trace {

namespace {
std::array<std::atomic<std::int64_t>, kStageCount> g_stamps{};
}  // namespace

std::atomic<bool> detail::on{false};

void detail::mark(Stage stage, std::int64_t value) {
  std::int64_t none = 0;
  (void)g_stamps[stage].compare_exchange_strong(none, value, std::memory_order_relaxed);
}

void enable(bool on) { detail::on.store(on, std::memory_order_relaxed); }

void reset() {
  for (auto& s : g_stamps) s.store(0, std::memory_order_relaxed);
}

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::array<std::int64_t, kStageCount> read() {
  std::array<std::int64_t, kStageCount> out{};
  for (int i = 0; i < kStageCount; ++i) out[i] = g_stamps[i].load(std::memory_order_relaxed);
  return out;
}

}  // namespace vornic::platform::key_trace
