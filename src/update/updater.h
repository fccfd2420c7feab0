// The updater: asks the configured endpoint for the release description, offers a newer
// release, downloads its package and installs it once its signature holds.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/context.h"
#include "update/http.h"
#include "update/release.h"

namespace vornic::update {

inline constexpr const char* kNotConfigured = "Updates are not configured for this build";

struct Settings {
  shell::UpdaterConfig config;
  std::string current_version;
  Target target;
  std::filesystem::path program;  // the installed program the package replaces
  std::string ca_file;            // extra trust anchors (tests); empty: the system's
};

// This machine's settings: the running program's own file, the build's architecture, the
// tarball package kind.
Settings settings_for_this_program(shell::UpdaterConfig config, std::string current_version);

class Updater {
 public:
  explicit Updater(Settings settings) : s_(std::move(settings)) {}

  const Settings& settings() const { return s_; }
  // A build without a public key offers no updates.
  bool configured() const { return !s_.config.pubkey.empty(); }

  // The newer release, or nothing when the endpoint offers none newer than the running one.
  Result<std::optional<Release>> check() const;
  // The package written to `file` as it arrives (never held whole in memory), then verified
  // from there against the release's signature and the offered version. A package that
  // fails is removed.
  Status download(const Release& release, const std::filesystem::path& file, const Progress& progress = {}) const;
  Status install(std::span<const std::uint8_t> package, const Release& release) const;
  Status download_and_install(const Release& release, const Progress& progress = {}) const;

 private:
  Settings s_;
};

// The file name of a package address: its path's last segment, without query or fragment.
std::string file_name_of(const std::string& url);

}  // namespace vornic::update
