#include "platform/processes.h"

#include <atomic>

#include "platform/sim/processes.h"

namespace vornic::platform {

namespace {
std::atomic<Processes*> g_processes_backend{nullptr};
}

Processes& processes() {
  Processes* b = g_processes_backend.load(std::memory_order_acquire);
  return b ? *b : sim::processes();
}

void set_processes_backend(Processes* backend) { g_processes_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
