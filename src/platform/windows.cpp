#include "platform/windows.h"

#include <atomic>

#include "platform/sim/windows.h"

namespace vornic::platform {

namespace {
std::atomic<Windows*> g_windows_backend{nullptr};
}

Windows& windows() {
  Windows* b = g_windows_backend.load(std::memory_order_acquire);
  return b ? *b : sim::windows();
}

void set_windows_backend(Windows* backend) { g_windows_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
