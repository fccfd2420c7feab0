#include "platform/registry.h"

#include <atomic>

#include "platform/sim/registry.h"

namespace vornic::platform {

namespace {
std::atomic<Registry*> g_registry_backend{nullptr};
}  // namespace

Registry& registry() {
  Registry* backend = g_registry_backend.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : sim::registry();
}

void set_registry(Registry* backend) { g_registry_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
