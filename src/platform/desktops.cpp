#include "platform/desktops.h"

#include <atomic>

#include "platform/sim/desktops.h"

namespace vornic::platform {

namespace {
std::atomic<Desktops*> g_desktops_backend{nullptr};
}

Desktops& desktops() {
  Desktops* b = g_desktops_backend.load(std::memory_order_acquire);
  return b ? *b : sim::desktops();
}

void set_desktops_backend(Desktops* backend) { g_desktops_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
