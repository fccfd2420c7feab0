#include "platform/screen.h"

#include <atomic>

#include "platform/sim/screen.h"

namespace vornic::platform {

namespace {
std::atomic<Screen*> g_screen_backend{nullptr};
}

Screen& screen() {
  Screen* b = g_screen_backend.load(std::memory_order_acquire);
  return b ? *b : sim::screen();
}

void set_screen_backend(Screen* backend) { g_screen_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
