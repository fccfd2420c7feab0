#include "platform/input.h"

#include <atomic>

#include "platform/sim/input.h"

namespace vornic::platform {

namespace {
std::atomic<Input*> g_input_backend{nullptr};
}

Input& input() {
  Input* b = g_input_backend.load(std::memory_order_acquire);
  return b ? *b : sim::input();
}

void set_input_backend(Input* backend) { g_input_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
