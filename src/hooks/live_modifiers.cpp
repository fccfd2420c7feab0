#include "hooks/live_modifiers.h"

#include <condition_variable>
#include <mutex>

namespace vornic::hooks {

std::atomic<std::uint8_t> LIVE_MODIFIERS{0};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free, "read from hook procedures without locking");

namespace {

// Read by every own press: only one that is awaited takes the lock.
std::atomic<std::uint8_t> awaited{0};
std::mutex given_back_mu;
std::condition_variable given_back_cv;
std::uint8_t unheld = 0;

}  // namespace

void expect_given_back(std::uint8_t bits) {
  std::lock_guard lk(given_back_mu);
  unheld &= static_cast<std::uint8_t>(~bits);
  awaited.fetch_or(bits);
}

void note_own_press(std::uint16_t vk) {
  const std::uint8_t bit = live_modifier_bit(vk);
  if (bit == 0 || (awaited.load(std::memory_order_relaxed) & bit) == 0) return;
  {
    std::lock_guard lk(given_back_mu);
    if ((awaited.fetch_and(static_cast<std::uint8_t>(~bit)) & bit) == 0) return;
    if ((LIVE_MODIFIERS.load() & bit) == 0) unheld |= bit;
  }
  given_back_cv.notify_all();
}

std::uint8_t given_back_unheld(std::uint8_t bits, std::chrono::milliseconds limit) {
  std::unique_lock lk(given_back_mu);
  given_back_cv.wait_for(lk, limit, [&] { return (awaited.load() & bits) == 0; });
  // A press that never came back is taken as held, as before it was sent.
  awaited.fetch_and(static_cast<std::uint8_t>(~bits));
  const std::uint8_t out = unheld & bits;
  unheld &= static_cast<std::uint8_t>(~bits);
  return out;
}

}  // namespace vornic::hooks
