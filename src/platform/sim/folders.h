// The simulated known folders: real directories inside one temporary directory made for
// this process (removed at exit), so that code under test reads and writes files for real
// without touching the user's own folders.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/folders.h"

namespace vornic::platform::sim {

class SimFolders final : public Folders {
 public:
  SimFolders();
  ~SimFolders() override;

  Result<std::filesystem::path> known_folder(KnownFolder folder) override;
  Status create_directories(const std::filesystem::path& dir) override;

  // --- control API -------------------------------------------------------------------

  // The temporary root, made on first use: <tmp>/quorvanel-sim-XXXXXX.
  std::filesystem::path root();
  // Where a known folder lives under the root (AppData/Roaming, AppData/Local), whether or
  // not it is currently available.
  std::filesystem::path path_of(KnownFolder folder);
  // Empties the root, makes the known folders again and clears every injected failure.
  void reset();
  // Makes known_folder fail for `folder` until reset or set back.
  void set_unavailable(KnownFolder folder, bool unavailable = true);
  // Makes create_directories fail for `dir` and every path below it.
  void deny_create(const std::filesystem::path& dir);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide simulated folders (also the default backend of platform::folders()).
SimFolders& folders();

}  // namespace vornic::platform::sim
