#include "platform/folders.h"

#include <atomic>

#include "platform/sim/folders.h"

namespace vornic::platform {

namespace {
std::atomic<Folders*> g_folders_backend{nullptr};
}  // namespace

std::string_view known_folder_name(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::RoamingAppData: return "RoamingAppData";
    case KnownFolder::LocalAppData: return "LocalAppData";
  }
  return "unknown";
}

Folders& folders() {
  Folders* backend = g_folders_backend.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : sim::folders();
}

void set_folders(Folders* backend) { g_folders_backend.store(backend, std::memory_order_release); }

}  // namespace vornic::platform
