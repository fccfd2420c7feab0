// Putting a verified package in place of the installed program. The package is a gzip'd tar
// of the built program (the executable named like the installed one, at the top). It is
// unpacked into a folder beside the program (same file system, so the swap is a rename),
// checked by asking the new program its version, and swapped in; a failure at any step removes
// what was unpacked and leaves the installed program as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vornic::update {

struct TarEntry {
  std::string name;  // relative, without "./"
  bool directory = false;
  std::uint32_t mode = 0644;
  std::vector<std::uint8_t> data;
};

// The entries of a gzip'd ustar archive. Only plain files and folders with relative names
// that stay inside the archive are accepted; anything else (links, devices, "..", absolute
// names) fails the whole package. `max_bytes` caps the unpacked size.
Result<std::vector<TarEntry>> read_tar_gz(std::span<const std::uint8_t> package, std::size_t max_bytes = std::size_t(1)
                                                                                                         << 30);

// How long the new program has to answer `--version` before it counts as one that does not
// run here (it is ended then, with whatever it started).
inline constexpr std::chrono::milliseconds kVersionDeadline{10'000};

// Installs `package` over the executable `program`; `expected_version` is what the new
// program must say it is ("<product> <version>" on `--version`), within `version_deadline`.
Status install_package(std::span<const std::uint8_t> package, const std::filesystem::path& program,
                       const std::string& expected_version,
                       std::chrono::milliseconds version_deadline = kVersionDeadline);

// A fresh name beside `program` for what an install stages there (".<name>-update-<pid>-<n>"),
// so that a start after a killed install knows it for a leftover.
std::filesystem::path stage_path(const std::filesystem::path& program);

// Removes what installs killed midway left beside `program`: stage folders and packages
// (".<name>-update-...") and old programs moved aside (".<name>-old-...") whose installing
// process is gone, and those of the older naming without a pid once ten minutes old.
// Returns what it removed.
std::vector<std::filesystem::path> remove_stale_stages(const std::filesystem::path& program);

// Whether the program's folder can take the swap (a writable folder holding it).
Status check_installable(const std::filesystem::path& program);

}  // namespace vornic::update
