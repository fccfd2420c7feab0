#include "hooks/live_modifiers.h"

namespace vornic::hooks {

std::atomic<std::uint8_t> LIVE_MODIFIERS{0};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free, "read from hook procedures without locking");

}  // namespace vornic::hooks
