#include "platform/icons.h"

#include <atomic>

#include "platform/sim/icons.h"

namespace vornic::platform {

namespace {
std::atomic<Icons*> g_icons_backend{nullptr};
}  // namespace

Icons& icons() {
  Icons* backend = g_icons_backend.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : sim::icons();
}

void set_icons(Icons* backend) { g_icons_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
