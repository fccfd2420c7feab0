#include "platform/credentials.h"

#include <atomic>

#include "platform/sim/credentials.h"

namespace vornic::platform {

namespace {
std::atomic<Credentials*> g_credentials_backend{nullptr};
}  // namespace

Credentials& credentials() {
  Credentials* backend = g_credentials_backend.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : sim::credentials();
}

void set_credentials(Credentials* backend) { g_credentials_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
