// The user's known folders (where per-user application data lives) and making directories.
// The application's own folders are these joined with its identifier (the shell's path
// service does that); everything below them is plain file access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vornic::platform {

enum class KnownFolder : std::uint8_t {
  RoamingAppData,  // follows the user between machines
  LocalAppData,    // this machine only: caches, logs
};

std::string_view known_folder_name(KnownFolder folder);  // "RoamingAppData", "LocalAppData"

class Folders {
 public:
  virtual ~Folders() = default;

  // The folder's absolute path; an error when the system cannot say where it is.
  virtual Result<std::filesystem::path> known_folder(KnownFolder folder) = 0;
  // Makes `dir` and every missing parent. Succeeds when it already is a directory; fails
  // when something else stands in its place or it cannot be made.
  virtual Status create_directories(const std::filesystem::path& dir) = 0;
};

// The folders in use: the simulated ones unless a real backend was installed.
Folders& folders();
// Installs `backend` (kept by the caller, which must outlive its use); null goes back to
// the simulated folders. Meant for start-up, before any thread uses them.
void set_folders(Folders* backend);

}  // namespace vornic::platform
