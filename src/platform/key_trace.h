// When a key reached each thread on its way through the input path, for a benchmark that
// breaks a key's latency down. Off unless turned on; then each stage keeps the first time
// (CLOCK_MONOTONIC, ns) it was reached since the last reset, so one key is traced at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vornic::platform::key_trace {

enum Stage : int {
  kCaptured,    // the capture thread read the key's press from the display server
  kServerTime,  // the display server's time of that press (ms, as the server counts them)
  kHooked,      // the keyboard hook procedure began on it
  kChannel,     // the hook sent it to the keyboard channel
  kDispatched,  // the keyboard dispatcher took it from the channel
  kSending,     // the first input of its macro was handed to the platform
  kFlushed,     // that input left for the display server
  kStageCount
};

namespace detail {
extern std::atomic<bool> on;
void mark(Stage stage, std::int64_t value);
}  // namespace detail

inline bool enabled() { return detail::on.load(std::memory_order_relaxed); }
void enable(bool on);
void reset();
std::int64_t now_ns();

// The stage's first time since the reset: now, or `value` (kServerTime).
inline void mark(Stage stage) {
  if (enabled()) detail::mark(stage, now_ns());
}
inline void mark(Stage stage, std::int64_t value) {
  if (enabled()) detail::mark(stage, value);
}

// Each stage's time, 0 where it was not reached.
std::array<std::int64_t, kStageCount> read();

}  // namespace vornic::platform::key_trace
