#include "platform/keyboard_layout.h"

#include <atomic>

#include "platform/sim/keyboard_layout.h"

namespace vornic::platform {

namespace {
std::atomic<KeyboardLayout*> g_keyboard_layout_backend{nullptr};
}

KeyboardLayout& keyboard_layout() {
  KeyboardLayout* b = g_keyboard_layout_backend.load(std::memory_order_acquire);
  return b ? *b : sim::keyboard_layout();
}

void set_keyboard_layout_backend(KeyboardLayout* backend) {
  g_keyboard_layout_backend.store(backend, std::memory_order_release);
}

}  // namespace vornic::platform
