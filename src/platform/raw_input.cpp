#include "platform/raw_input.h"

#include <atomic>

#include "platform/hid.h"
#include "platform/sim/raw_input.h"

namespace vornic::platform {

namespace {
std::atomic<RawInput*> g_raw_input{nullptr};
std::atomic<Hid*> g_hid{nullptr};
}  // namespace

RawInput& raw_input() {
  RawInput* b = g_raw_input.load(std::memory_order_acquire);
  return b ? *b : sim::raw_input();
}

void set_raw_input_backend(RawInput* backend) { g_raw_input.store(backend, std::memory_order_release); }

Hid& hid() {
  Hid* b = g_hid.load(std::memory_order_acquire);
  return b ? *b : sim::raw_input();
}

void set_hid_backend(Hid* backend) { g_hid.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
